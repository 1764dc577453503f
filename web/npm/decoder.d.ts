// The decoder for pages (decoder.js): decodes in a pool of Web Workers.
import type { DecodeOptions, Info, Picture } from './codec.js';

export { PolicyError, QuorvaneError, Status } from './codec.js';
export type { DecodeOptions, Info, Picture, Preview } from './codec.js';

export interface WorkerSettings {
  /** Workers at a time (default 2). */
  workers: number;
  /** An idle worker is ended after this many milliseconds (default 2000). */
  idleMs: number;
  /** A worker whose WebAssembly heap has grown beyond this is ended after its decode (default 64 MiB). */
  keepHeapBytes: number;
}

export interface PageDecodeOptions extends DecodeOptions {
  /** A queued decode is dropped, a running one stopped; the promise rejects with an AbortError. */
  signal?: AbortSignal;
}

export type WorkerEvent =
  | { type: 'started' | 'ended'; workers: number }
  | { type: 'done'; heapBytes: number };

export declare function configure(options?: Partial<WorkerSettings>): WorkerSettings;
export declare function info(bytes: Uint8Array | ArrayBuffer, options?: { signal?: AbortSignal }): Promise<Info>;
export declare function decode(bytes: Uint8Array | ArrayBuffer, options?: PageDecodeOptions): Promise<Picture>;
/** A file whose bytes are still arriving (a fetch response's body): previews as they allow, the
 * picture decode()'s of all of them. acceptTruncated: a source that ends early gives its best picture. */
export declare function decodeStream(source: ReadableStream<Uint8Array> | AsyncIterable<Uint8Array>,
  options?: PageDecodeOptions & { acceptTruncated?: boolean }): Promise<Omit<Picture, 'info'>>;
export declare function onWorkerEvent(listener: (event: WorkerEvent) => void): () => void;
export declare function workerCount(): number;
