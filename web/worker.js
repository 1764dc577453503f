// The decoder's worker: decodes the files the page posts, one at a time, and posts back the
// previews as they are made and then the picture (pixel buffers transferred, not copied), with the
// size its WebAssembly heap has grown to (the page ends a worker whose heap has grown large).
import { loadCodec } from './codec.js';

const codec = loadCodec();
codec.catch(() => {});

self.onmessage = async ({ data: request }) => {
  const { id, op, bytes, options = {} } = request;
  let c = null;
  try {
    c = await codec;
    if (op === 'info') {
      self.postMessage({ id, type: 'done', result: c.info(bytes), heapBytes: c.heapSize() });
      return;
    }
    const onPreview = options.previews
      ? (preview) => { self.postMessage({ id, type: 'preview', preview }, [preview.data.buffer]); }
      : undefined;
    const result = c.decode(bytes, { ...options, onPreview });
    self.postMessage({ id, type: 'done', result, heapBytes: c.heapSize() }, [result.data.buffer]);
  } catch (error) {
    self.postMessage({ id, type: 'error', name: error.name, code: error.code ?? 0, directive: error.directive,
      message: String(error.message), heapBytes: c ? c.heapSize() : 0 });
  }
};
