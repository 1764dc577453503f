// The decoder's worker: decodes the files the page posts, one at a time, and posts back the
// previews as they are made and then the picture (pixel buffers transferred, not copied).
import { loadCodec } from './codec.js';

const codec = loadCodec();

self.onmessage = async ({ data: request }) => {
  const { id, op, bytes, options = {} } = request;
  try {
    const c = await codec;
    if (op === 'info') {
      self.postMessage({ id, type: 'done', result: c.info(bytes) });
      return;
    }
    const onPreview = options.previews
      ? (preview) => { self.postMessage({ id, type: 'preview', preview }, [preview.data.buffer]); }
      : undefined;
    const result = c.decode(bytes, { ...options, onPreview });
    self.postMessage({ id, type: 'done', result }, [result.data.buffer]);
  } catch (error) {
    self.postMessage({ id, type: 'error', name: error.name, code: error.code ?? 0, message: String(error.message) });
  }
};
