// The COD decoder for pages, in the manner of the library's C interface: info(bytes) and
// decode(bytes, options) return promises; the decode runs in a Web Worker (in-thread where there
// are no workers, as in node), so the page stays responsive and sees each preview as it is made.
//
//   import { decode } from './decoder.js';
//   const { width, height, data } = await decode(bytes, { onPreview: (p) => draw(p) });
//   context.putImageData(new ImageData(data, width, height), 0, 0);
//
// decode options: palette (reduce to 256 colours as on a palette display), dither (with palette;
// default true), onPreview({level, levels, width, height, data}) called before each pyramid level
// is undone, maxPixels (largest padded plane; 0 for the library's default of 64 megapixels).
// Pixels are RGBA rows, top-down (ImageData's layout). Failures reject with a QuorvaneError
// carrying the library's result code and one-line reason.
import { loadCodec, QuorvaneError, Status } from './codec.js';

export { QuorvaneError, Status };

let worker = null;
let inThread = null;
let nextId = 1;
const pending = new Map();

function startWorker() {
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data: message }) => {
    const request = pending.get(message.id);
    if (!request) return;
    if (message.type === 'preview') {
      try {
        request.onPreview?.(message.preview);
      } catch (error) {
        request.previewError ??= error;
      }
      return;
    }
    pending.delete(message.id);
    if (message.type === 'done') {
      if (request.previewError) request.reject(request.previewError);
      else request.resolve(message.result);
    } else {
      request.reject(message.name === 'QuorvaneError' ? new QuorvaneError(message.code, message.message)
        : new Error(message.message));
    }
  };
  worker.onerror = (event) => {
    for (const request of pending.values()) request.reject(new Error(event.message || 'the decoder worker failed'));
    pending.clear();
    worker = null;
  };
}

function askInThread(op, bytes, options) {
  inThread ??= loadCodec();
  return inThread.then((codec) => (op === 'info' ? codec.info(bytes) : codec.decode(bytes, options)));
}

function ask(op, bytes, options = {}) {
  if (typeof Worker === 'undefined') return askInThread(op, bytes, options);
  if (!worker) {
    try {
      startWorker();
    } catch {
      // No module workers here (or not allowed): decode on this thread.
      return askInThread(op, bytes, options);
    }
  }
  const id = nextId++;
  const { onPreview, ...rest } = options;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, onPreview });
    // The worker gets its own copy of the bytes; the caller's stay usable.
    const copy = new Uint8Array(bytes).slice();
    worker.postMessage({ id, op, bytes: copy, options: { ...rest, previews: Boolean(onPreview) } }, [copy.buffer]);
  });
}

// What the header says: {width, height, colour, version, levels, paddedWidth, paddedHeight, ...}.
export function info(bytes) {
  return ask('info', bytes);
}

// The picture: {width, height, data (Uint8ClampedArray RGBA), truncated, info}.
export function decode(bytes, options = {}) {
  return ask('decode', bytes, options);
}
