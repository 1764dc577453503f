// The COD decoder for pages, in the manner of the library's C interface: info(bytes) and
// decode(bytes, options) return promises; the decodes run in Web Workers (in-thread where there
// are no workers, as in node), so the page stays responsive and sees each preview as it is made.
//
//   import { decode } from './decoder.js';
//   const { width, height, data } = await decode(bytes, { onPreview: (p) => draw(p) });
//   context.putImageData(new ImageData(data, width, height), 0, 0);
//
// decode options: palette (reduce to 256 colours as on a palette display), dither (with palette;
// default true), onPreview({level, levels, width, height, data}) called before each pyramid level
// is undone, maxPixels (largest padded plane) and maxMemory (bytes at the decode's peak), absent or
// 0 for the library's defaults (64 Mi samples, 512 MiB), signal (an AbortSignal: a queued decode is
// dropped, a running one is stopped by ending its worker; the promise rejects with an AbortError).
// Pixels are RGBA rows, top-down (ImageData's layout). Failures reject with a QuorvaneError carrying
// the library's result code and one-line reason, or a PolicyError when the page's Content Security
// Policy does not allow WebAssembly.
//
// Workers: at most `workers` at a time (configure(); default 2), each decoding one file at a time,
// started when there is work and ended when idle for `idleMs` (default 2000) or at once when a
// decode has grown its WebAssembly heap beyond `keepHeapBytes` (default 64 MiB): a WebAssembly
// heap never shrinks, so ending the worker is how its memory is given back. A script loaded from
// another origin (a CDN) starts its workers through a same-origin blob: bootstrap that imports
// worker.js (the CDN must send CORS headers, as it must for any module script).
import { ChunkLog } from './chunks.js';
import { loadCodec, PolicyError, QuorvaneError, Status, wasmFileName } from './codec.js';

export { PolicyError, QuorvaneError, Status };

const settings = { workers: 2, idleMs: 2000, keepHeapBytes: 64 * 1024 * 1024 };
// Where worker.js and the .wasm files are, when not beside this module: set (configure({base})) by
// a loader that knows better than import.meta.url, as under web-archive replay, where the page's
// URL functions are wrapped to name archived resources and only the replay's own prefix is left alone.
let base = '';
let inThread = null;         // the codec on this thread, when workers cannot be had
let workersFailed = false;   // a worker could not be started: decode on this thread from then on
let nextId = 1;
const queue = [];            // jobs waiting for a worker
const slots = new Set();     // {worker, job, idleTimer}
const listeners = new Set(); // worker events for tests and benchmarks: {type, ...}

// Changes the settings above; returns the settings now in force.
export function configure(options = {}) {
  if (typeof options.base === 'string') base = options.base;
  for (const key of Object.keys(settings)) {
    const v = Number(options[key]);
    if (options[key] !== undefined && Number.isFinite(v) && v >= 0) settings[key] = key === 'workers' ? Math.max(1, Math.floor(v)) : v;
  }
  return { ...settings };
}

// Called with {type: 'started' | 'ended', workers} and {type: 'done', heapBytes}; returns a
// function that stops the calls.
export function onWorkerEvent(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
const tell = (event) => { for (const l of listeners) l(event); };

// The number of workers running now.
export function workerCount() { return slots.size; }

function abortError() {
  return typeof DOMException !== 'undefined' ? new DOMException('the decode was cancelled', 'AbortError')
    : Object.assign(new Error('the decode was cancelled'), { name: 'AbortError' });
}

// The worker, written as bundlers recognise it (they bundle worker.js and its imports); a script from
// another origin, which may not start a worker from its own URL, through a same-origin blob:
// module that imports ours.
function createWorker() {
  // From the place a loader gave (web-archive replay), not taken for an archived resource.
  if (base) return new Worker(new URL('worker.js', base), { type: 'module' });
  try {
    return new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  } catch (error) {
    if (error?.name !== 'SecurityError') throw error;
  }
  const name = 'worker.js';
  const href = new URL(name, import.meta.url).href;
  const bootstrap = URL.createObjectURL(new Blob([`import ${JSON.stringify(href)};`], { type: 'text/javascript' }));
  const worker = new Worker(bootstrap, { type: 'module' });
  setTimeout(() => URL.revokeObjectURL(bootstrap), 60000);
  return worker;
}

function endSlot(slot) {
  clearTimeout(slot.idleTimer);
  slot.worker.terminate();
  if (slots.delete(slot)) tell({ type: 'ended', workers: slots.size });
}

function startSlot() {
  const slot = { worker: createWorker(), job: null, idleTimer: 0, ready: false };
  slots.add(slot);
  tell({ type: 'started', workers: slots.size });
  slot.worker.onmessage = ({ data: message }) => onMessage(slot, message);
  slot.worker.onerror = (event) => {
    // The worker's script did not load or run (a policy's worker-src, a missing file): decode on
    // this thread instead, and say why once.
    event.preventDefault?.();
    const job = slot.job;
    endSlot(slot);
    if (!slot.ready) {
      if (!workersFailed) {
        console.warn(`quorvane: the decoder's worker could not be started (${event.message || 'blocked or not found'}); ` +
          "decoding on the page's thread. A Content Security Policy needs worker-src 'self' blob: (or script-src) for it.");
      }
      workersFailed = true;
      if (job) runInThread(job);
      while (queue.length) runInThread(queue.shift());
    } else if (job) {
      job.reject(new Error(event.message || 'the decoder worker failed'));
      pump();
    }
  };
  return slot;
}

function onMessage(slot, message) {
  slot.ready = true;
  const job = slot.job;
  if (!job || message.id !== job.id) return;
  if (message.type === 'preview') {
    try {
      job.onPreview?.(message.preview);
    } catch (error) {
      job.previewError ??= error;
    }
    return;
  }
  slot.job = null;
  job.bytes = null;
  job.signal?.removeEventListener('abort', job.onAbort);
  if (message.type === 'done') {
    if (job.previewError) job.reject(job.previewError);
    else job.resolve(message.result);
  } else if (message.name === 'PolicyError') {
    job.reject(new PolicyError(message.message, message.directive));
  } else {
    job.reject(message.name === 'QuorvaneError' ? new QuorvaneError(message.code, message.message) : new Error(message.message));
  }
  tell({ type: 'done', heapBytes: message.heapBytes || 0 });
  if (message.heapBytes > settings.keepHeapBytes && !queue.length) endSlot(slot);
  pump();
}

function assign(slot, job) {
  clearTimeout(slot.idleTimer);
  slot.idleTimer = 0;
  slot.job = job;
  if (job.op === 'stream') {
    feedWorker(slot, job);
    return;
  }
  // The job keeps its bytes until it is answered, to run on this thread if the worker fails.
  const copy = new Uint8Array(job.bytes).slice();
  slot.worker.postMessage({ id: job.id, op: job.op, bytes: copy, options: job.options }, [copy.buffer]);
}

// A stream's pieces go to its worker as they arrive, then its end.
async function feedWorker(slot, job) {
  slot.worker.postMessage({ id: job.id, op: 'stream-begin', options: job.options });
  try {
    for await (const piece of job.log.pieces()) {
      if (slot.job !== job) return;
      const copy = piece.slice();
      slot.worker.postMessage({ id: job.id, op: 'stream-feed', bytes: copy }, [copy.buffer]);
    }
  } catch (error) {
    // The transfer failed: the worker drops the stream, the caller hears why.
    if (slot.job !== job) return;
    slot.worker.postMessage({ id: job.id, op: 'stream-cancel' });
    slot.job = null;
    job.reject(error);
    pump();
    return;
  }
  if (slot.job === job) slot.worker.postMessage({ id: job.id, op: 'stream-end', options: job.options });
}

function pump() {
  for (const slot of slots) {
    if (slot.job) continue;
    if (queue.length) assign(slot, queue.shift());
    else if (!slot.idleTimer) {
      slot.idleTimer = setTimeout(() => { if (!slot.job) endSlot(slot); }, settings.idleMs);
    }
  }
  while (queue.length && slots.size < settings.workers && !workersFailed) {
    let slot;
    try {
      slot = startSlot();
    } catch (error) {
      // Refused at once (a policy, no module workers): this thread decodes from now on.
      console.warn(`quorvane: the decoder's worker could not be started (${error.message}); decoding on the page's thread.`);
      workersFailed = true;
      break;
    }
    assign(slot, queue.shift());
  }
  if (workersFailed) while (queue.length) runInThread(queue.shift());
}

async function runInThread(job) {
  try {
    inThread ??= loadCodec(base ? new URL(wasmFileName(), base) : undefined);
    const codec = await inThread;
    if (job.cancelled) return;
    const { previews, acceptTruncated, ...options } = job.options;
    let result;
    if (job.op === 'stream') {
      const stream = codec.stream({ ...options, onPreview: job.onPreview });
      try {
        for await (const piece of job.log.pieces()) {
          if (job.cancelled) {
            stream.cancel();
            return;
          }
          stream.feed(piece);
        }
      } catch (error) {
        stream.cancel();
        throw error;
      }
      result = stream.finish({ acceptTruncated });
    } else {
      result = job.op === 'info' ? codec.info(job.bytes) : codec.decode(job.bytes, { ...options, onPreview: job.onPreview });
    }
    job.resolve(result);
  } catch (error) {
    if (error instanceof PolicyError) inThread = null;
    job.reject(error);
  } finally {
    job.signal?.removeEventListener('abort', job.onAbort);
  }
}

function ask(op, bytes, options = {}, log = null) {
  const { onPreview, signal, ...rest } = options;
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError());
      return;
    }
    const job = { id: nextId++, op, bytes, log, onPreview, signal, resolve, reject, options: { ...rest, previews: Boolean(onPreview) } };
    if (signal) {
      job.onAbort = () => {
        job.cancelled = true;
        const waiting = queue.indexOf(job);
        if (waiting >= 0) queue.splice(waiting, 1);
        for (const slot of slots) if (slot.job === job) { slot.job = null; endSlot(slot); }
        reject(abortError());
        pump();
      };
      signal.addEventListener('abort', job.onAbort, { once: true });
    }
    if (typeof Worker === 'undefined' || workersFailed) {
      runInThread(job);
      return;
    }
    queue.push(job);
    pump();
  });
}

// What the header says: {width, height, colour, version, levels, paddedWidth, paddedHeight, ...}.
export function info(bytes, options = {}) {
  return ask('info', bytes, options);
}

// The picture: {width, height, data (Uint8ClampedArray RGBA), truncated, info}.
export function decode(bytes, options = {}) {
  return ask('decode', bytes, options);
}

// The picture of a file whose bytes are still arriving: source is a ReadableStream of Uint8Array
// pieces (a fetch response's body), an async iterable of them, or a ChunkLog (chunks.js). The
// previews come as the bytes allow (of a colour file the luminance's grey ones first, then from
// level 0 again in colour); the picture is decode()'s of all the bytes. options as decode()'s, and
// acceptTruncated: a source that ends early gives the best picture its bytes allow (truncated set)
// instead of a refusal. A source that fails rejects with its error. Result without `info`.
export function decodeStream(source, options = {}) {
  let log = source;
  if (!(source instanceof ChunkLog)) {
    log = new ChunkLog();
    log.fill(source);
  }
  return ask('stream', null, options, log);
}
