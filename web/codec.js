// The WebAssembly decoder on the calling thread: loads the SIMD128 build where the engine validates
// SIMD128 (else the plain one) and wraps the library's C interface as info() and decode().
// Used by the worker (worker.js), by node (tests, benchmark) and by anything that wants it in-thread.

const FORMAT_RGBA = 1;

// Result codes of the C interface.
export const Status = Object.freeze({
  OK: 0, INVALID_ARGUMENT: 1, TRUNCATED: 2, NOT_COD: 3, UNSUPPORTED_VERSION: 4, BAD_HEADER: 5,
  LIMIT: 6, OUT_OF_MEMORY: 7, STOPPED: 8, BUSY: 9,
});

// A failed info() or decode(): `code` is the library's result code, the message its one-line reason.
export class QuorvaneError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'QuorvaneError';
    this.code = code;
  }
}

// The page's Content Security Policy does not let WebAssembly be compiled: `directive` names what
// to add ('wasm-unsafe-eval' in script-src).
export class PolicyError extends Error {
  constructor(message, directive) {
    super(message);
    this.name = 'PolicyError';
    this.directive = directive;
  }
}

// Whether a failure to compile or instantiate came from the page's policy.
export function isPolicyBlock(error) {
  return /Content Security Policy|unsafe-eval|wasm-eval/i.test(String(error?.message ?? error));
}

// (func (result v128) i32.const 0 i8x16.splat i8x16.popcnt): valid only where SIMD128 is.
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8,
  0, 65, 0, 253, 15, 253, 98, 11]);

export function simdSupported() {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

// The name of the build this engine runs: 'quorvane-simd.wasm' or 'quorvane-plain.wasm'.
export function wasmFileName(simd = simdSupported()) {
  return simd ? 'quorvane-simd.wasm' : 'quorvane-plain.wasm';
}

// The build for this engine, next to this file. Written out for each name, so that bundlers see
// both files and ship them.
export function wasmUrl(simd = simdSupported()) {
  return simd ? new URL('./quorvane-simd.wasm', import.meta.url) : new URL('./quorvane-plain.wasm', import.meta.url);
}

class Codec {
  constructor() {
    this.exports = null;
    this.previewSink = null;  // the running decode's preview handler
    this.previewError = null;
  }

  bytes() { return new Uint8Array(this.exports.memory.buffer); }
  words() { return new Uint32Array(this.exports.memory.buffer); }

  imports() {
    return {
      env: {
        qvw_on_preview: (level, levels, width, height, format, pixels, stride) => this.onPreview(
          level, levels, width, height, pixels, stride),
        emscripten_notify_memory_growth: () => {},
      },
      wasi_snapshot_preview1: {
        // No environment: the CPU mask is the build's.
        environ_sizes_get: (countAt, sizeAt) => {
          const w = this.words();
          w[countAt >>> 2] = 0;
          w[sizeAt >>> 2] = 0;
          return 0;
        },
        environ_get: () => 0,
      },
    };
  }

  onPreview(level, levels, width, height, pixels, stride) {
    if (!this.previewSink) return 0;
    const rgba = new Uint8ClampedArray(width * height * 4);
    const memory = this.bytes();
    for (let r = 0; r < height; ++r) {
      const from = pixels + r * stride;
      rgba.set(memory.subarray(from, from + width * 4), r * width * 4);
    }
    try {
      return this.previewSink({ level, levels, width, height, data: rgba }) === false ? 1 : 0;
    } catch (error) {
      this.previewError = error;
      return 1;
    }
  }

  cString(at) {
    if (!at) return null;
    const memory = this.bytes();
    let end = at;
    while (memory[end]) ++end;
    return new TextDecoder().decode(memory.subarray(at, end));
  }

  // Copies the file into the module's heap; the caller frees the block.
  place(bytes) {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    const at = this.exports.qvw_malloc(data.length);
    if (!at) throw new QuorvaneError(Status.OUT_OF_MEMORY, 'out of memory');
    this.bytes().set(data, at);
    return { at, size: data.length };
  }

  // What the first bytes say (qv_get_info): throws QuorvaneError when the header or a plane
  // section does not check.
  info(bytes) {
    const e = this.exports;
    const file = this.place(bytes);
    const out = e.qvw_malloc(e.qvw_info_size());  // qv_info: its first ten fields are 32-bit words on wasm32
    try {
      const status = e.qv_get_info(file.at, file.size, out);
      const w = this.words().subarray(out >>> 2, (out >>> 2) + 10);
      const info = {
        known: w[0] === 1, complete: w[1] === 1, width: w[2], height: w[3], colour: w[4] === 1,
        version: `2.${w[5]}`, levels: w[6], paddedWidth: w[7], paddedHeight: w[8],
      };
      if (status !== Status.OK) {
        const error = new QuorvaneError(status, this.cString(w[9]) || this.cString(e.qv_status_message(status)));
        error.info = info;
        throw error;
      }
      return info;
    } finally {
      e.qvw_free(out);
      e.qvw_free(file.at);
    }
  }

  // Decodes a whole file into RGBA rows (ImageData's layout).
  // options: palette (reduce to 256 colours, as on a palette display), dither (with palette; default
  // true), onPreview({level, levels, width, height, data}) before each level (return false to stop),
  // maxPixels (largest padded plane) and maxMemory (bytes at the decode's peak), 0 or absent for the
  // library's defaults, scale (reduced size 1/2^scale).
  // Result: {width, height, data (Uint8ClampedArray), truncated, info}. The picture's buffer is the
  // library's own, allocated only after the header has passed the limits: a file beyond them is
  // refused with Status.LIMIT before anything of its size exists.
  decode(bytes, options = {}) {
    const info = this.info(bytes);
    const e = this.exports;
    const file = this.place(bytes);
    const decoder = e.qvw_decoder_new();
    let decoded = false;
    try {
      if (!decoder) throw new QuorvaneError(Status.OUT_OF_MEMORY, 'out of memory');
      e.qv_set_palette(decoder, options.palette ? 1 : 0, options.dither === false ? 0 : 1);
      e.qv_set_limits(decoder, options.maxPixels || 0, options.maxMemory || 0);
      // The library takes 0 to 10 and limits them to the file's levels; below and above, the ends.
      e.qv_set_scale(decoder, Math.min(Math.max(Math.trunc(options.scale || 0), 0), 10));
      e.qvw_set_previews(decoder, options.onPreview ? 1 : 0);
      this.previewSink = options.onPreview || null;
      this.previewError = null;
      const status = e.qvw_decode_rgba(decoder, file.at, file.size);
      decoded = status === Status.OK;
      if (this.previewError) throw this.previewError;
      if (status !== Status.OK) throw this.failure(decoder, status);
      const width = e.qvw_image_width(), height = e.qvw_image_height();
      const at = e.qvw_image_pixels(), length = width * height * 4;
      const data = new Uint8ClampedArray(length);
      data.set(this.bytes().subarray(at, at + length));
      return { width, height, data, truncated: e.qv_decoder_truncated(decoder) === 1, info };
    } finally {
      this.previewSink = null;
      if (decoded) e.qvw_release_image(decoder);
      e.qv_decoder_free(decoder);
      e.qvw_free(file.at);
    }
  }

  // A decode of a file whose bytes are still arriving: feed(bytes) the pieces in order, then
  // finish() for the picture (the same as decode() of all the bytes), or cancel(). Previews come
  // inside feed() as far as the bytes allow: of a colour file the luminance's grey ones first, then
  // from level 0 again in colour. options as decode()'s; acceptTruncated (to finish) gives the best
  // picture of a transfer that stopped early.
  stream(options = {}) {
    const e = this.exports;
    const decoder = e.qvw_decoder_new();
    if (!decoder) throw new QuorvaneError(Status.OUT_OF_MEMORY, 'out of memory');
    e.qv_set_palette(decoder, options.palette ? 1 : 0, options.dither === false ? 0 : 1);
    e.qv_set_limits(decoder, options.maxPixels || 0, options.maxMemory || 0);
    e.qv_set_scale(decoder, options.scale || 0);
    e.qvw_set_previews(decoder, options.onPreview ? 1 : 0);
    e.qv_stream_begin(decoder, FORMAT_RGBA);
    let open = true;
    const end = () => {
      if (!open) return;
      open = false;
      e.qv_decoder_free(decoder);
    };
    const run = (call) => {
      this.previewSink = options.onPreview || null;
      this.previewError = null;
      try {
        const status = call();
        if (this.previewError) throw this.previewError;
        if (status !== Status.OK) throw this.failure(decoder, status);
      } catch (error) {
        end();
        throw error;
      } finally {
        this.previewSink = null;
      }
    };
    return {
      feed: (bytes) => {
        if (!open) throw new QuorvaneError(Status.INVALID_ARGUMENT, 'the stream is over');
        const file = this.place(bytes);
        try {
          run(() => e.qv_stream_feed(decoder, file.at, file.size));
        } finally {
          e.qvw_free(file.at);
        }
      },
      finish: ({ acceptTruncated = false } = {}) => {
        if (!open) throw new QuorvaneError(Status.INVALID_ARGUMENT, 'the stream is over');
        run(() => e.qvw_stream_finish(decoder, acceptTruncated ? 1 : 0));
        try {
          const width = e.qvw_image_width(), height = e.qvw_image_height();
          const at = e.qvw_image_pixels(), length = width * height * 4;
          const data = new Uint8ClampedArray(length);
          data.set(this.bytes().subarray(at, at + length));
          return { width, height, data, truncated: e.qv_decoder_truncated(decoder) === 1 };
        } finally {
          e.qvw_release_image(decoder);
          end();
        }
      },
      cancel: end,
    };
  }

  failure(decoder, status) {
    const e = this.exports;
    return new QuorvaneError(status, this.cString(e.qv_decoder_message(decoder)) ||
      this.cString(e.qv_status_message(status)));
  }

  // Bytes the library holds (0 between decodes), bytes in use in the module's whole heap, and the
  // size of the heap itself (WebAssembly memory only grows: it is given back by ending its worker).
  liveBytes() { return this.exports.qvw_live_bytes(); }
  heapInUse() { return this.exports.qvw_heap_in_use(); }
  heapSize() { return this.exports.memory.buffer.byteLength; }
}

// Instantiates the decoder. source: the .wasm bytes (ArrayBuffer or typed array), a Response, or a
// URL to fetch; without one, the build this engine runs, next to this file.
export async function loadCodec(source) {
  if (source === undefined) source = wasmUrl();
  const codec = new Codec();
  let instance;
  try {
    instance = await instantiate(source, codec);
  } catch (error) {
    if (isPolicyBlock(error)) {
      throw new PolicyError("the page's Content Security Policy does not allow WebAssembly: add 'wasm-unsafe-eval' to script-src",
        "script-src 'wasm-unsafe-eval'");
    }
    throw error;
  }
  codec.exports = instance.exports;
  codec.exports._initialize();
  return codec;
}

async function instantiate(source, codec) {
  let instance;
  if (source instanceof URL || typeof source === 'string' || (typeof Response !== 'undefined' && source instanceof Response)) {
    const response = source instanceof Response ? source : await fetch(source);
    if (!response.ok) throw new Error(`cannot load ${response.url}: ${response.status}`);
    ({ instance } = await WebAssembly.instantiate(await response.arrayBuffer(), codec.imports()));
  } else {
    ({ instance } = await WebAssembly.instantiate(source, codec.imports()));
  }
  return instance;
}
