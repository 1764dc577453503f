// The decoder's worker: decodes the files the page posts, one at a time, and posts back the
// previews as they are made and then the picture (pixel buffers transferred, not copied), with the
// size its WebAssembly heap has grown to (the page ends a worker whose heap has grown large). A
// stream comes as stream-begin, stream-feed for each piece as it arrives, then stream-end (or
// stream-cancel); the messages are handled in order, one after the other.
import { loadCodec } from './codec.js';

const codec = loadCodec();
codec.catch(() => {});
let stream = null;  // {id, decoder stream} under way
let queue = Promise.resolve();

function reply(c, id, error) {
  self.postMessage({ id, type: 'error', name: error.name, code: error.code ?? 0, directive: error.directive,
    message: String(error.message), heapBytes: c ? c.heapSize() : 0 });
}

async function handle({ id, op, bytes, options = {} }) {
  let c = null;
  try {
    c = await codec;
    const onPreview = options.previews
      ? (preview) => { self.postMessage({ id, type: 'preview', preview }, [preview.data.buffer]); }
      : undefined;
    if (op === 'info') {
      self.postMessage({ id, type: 'done', result: c.info(bytes), heapBytes: c.heapSize() });
    } else if (op === 'decode') {
      const result = c.decode(bytes, { ...options, onPreview });
      self.postMessage({ id, type: 'done', result, heapBytes: c.heapSize() }, [result.data.buffer]);
    } else if (op === 'stream-begin') {
      stream?.decoder.cancel();
      stream = { id, decoder: c.stream({ ...options, onPreview }) };
    } else if (stream?.id === id) {
      if (op === 'stream-feed') {
        stream.decoder.feed(bytes);
      } else if (op === 'stream-cancel') {
        stream.decoder.cancel();
        stream = null;
      } else if (op === 'stream-end') {
        const decoder = stream.decoder;
        stream = null;
        const result = decoder.finish({ acceptTruncated: options.acceptTruncated });
        self.postMessage({ id, type: 'done', result, heapBytes: c.heapSize() }, [result.data.buffer]);
      }
    }
  } catch (error) {
    // A failed stream is over: its later pieces find no stream and are dropped.
    if (stream?.id === id) stream = null;
    reply(c, id, error);
  }
}

self.onmessage = ({ data }) => {
  queue = queue.then(() => handle(data));
};
