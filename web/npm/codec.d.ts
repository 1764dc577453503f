// The decoder on the calling thread (codec.js).
export declare const Status: Readonly<{
  OK: 0; INVALID_ARGUMENT: 1; TRUNCATED: 2; NOT_COD: 3; UNSUPPORTED_VERSION: 4; BAD_HEADER: 5;
  LIMIT: 6; OUT_OF_MEMORY: 7; STOPPED: 8; BUSY: 9;
}>;

/** A failed info() or decode(): the library's result code and its one-line reason. */
export declare class QuorvaneError extends Error {
  constructor(code: number, message: string);
  readonly code: number;
  info?: Info;
}

/** The page's Content Security Policy does not allow WebAssembly. */
export declare class PolicyError extends Error {
  constructor(message: string, directive: string);
  readonly directive: string;
}

export interface Info {
  known: boolean;
  complete: boolean;
  width: number;
  height: number;
  colour: boolean;
  version: string;
  levels: number;
  paddedWidth: number;
  paddedHeight: number;
}

export interface Preview {
  level: number;
  levels: number;
  width: number;
  height: number;
  /** RGBA rows, top-down. */
  data: Uint8ClampedArray;
}

export interface Picture {
  width: number;
  height: number;
  /** RGBA rows, top-down (ImageData's layout). */
  data: Uint8ClampedArray;
  /** The file's coded data ended before its planes did. */
  truncated: boolean;
  info: Info;
}

export interface DecodeOptions {
  /** Reduce to 256 colours, as on a palette display. */
  palette?: boolean;
  /** Floyd-Steinberg dithering with palette (default true). */
  dither?: boolean;
  /** Called before each pyramid level is undone; return false to stop (codec.js only). */
  onPreview?: (preview: Preview) => unknown;
  /** Largest padded plane in samples (default: the library's 64 Mi). */
  maxPixels?: number;
  /** Largest working memory of a decode in bytes (default: the library's 512 MiB). */
  maxMemory?: number;
  /** Reduced size: 1/2^scale. */
  scale?: number;
}

export interface CodecStream {
  feed(bytes: Uint8Array): void;
  finish(options?: { acceptTruncated?: boolean }): Omit<Picture, 'info'>;
  cancel(): void;
}

export interface Codec {
  info(bytes: Uint8Array | ArrayBuffer): Info;
  stream(options?: DecodeOptions): CodecStream;
  decode(bytes: Uint8Array | ArrayBuffer, options?: DecodeOptions): Picture;
  liveBytes(): number;
  heapInUse(): number;
  heapSize(): number;
}

export declare function simdSupported(): boolean;
export declare function wasmFileName(simd?: boolean): 'quorvane-simd.wasm' | 'quorvane-plain.wasm';
export declare function wasmUrl(simd?: boolean): URL;
export declare function isPolicyBlock(error: unknown): boolean;
/** source: the .wasm bytes, a Response or a URL; by default the build for this engine, beside codec.js. */
export declare function loadCodec(source?: ArrayBuffer | Uint8Array | Response | URL | string): Promise<Codec>;
