// The drop-in script (quorvane.js): importing it takes over the page's COD images.
import type { WorkerSettings } from './decoder.js';

export interface DropInSettings extends WorkerSettings {
  /** Largest padded plane a page decodes (default 16 Mi samples; at most the library's 64 Mi). */
  maxPixels: number;
  /** Bytes a decode may take at its peak (default 256 MiB; at most the library's 512 MiB). */
  maxMemory: number;
  /** How near the viewport a picture starts to load, as a root margin (default "1250px"). */
  lazyMargin: string;
  /** The largest side, in CSS pixels, of an element without a size of its own (default 4096). */
  sizeCap: number;
}

export declare const MENU_SAVE: 'Save Image As...';
export declare const MENU_COPY: 'Copy Image';
export declare function configure(options?: Partial<DropInSettings>): DropInSettings;
/** Takes over every COD element in or under root (new elements are found by themselves). */
export declare function replaceAll(root?: Document | Element): void;

export interface ReadyDetail {
  decompTime: number;
  compressionRatio: number;
  imageWidth: number;
  imageHeight: number;
  windowWidth: number;
  windowHeight: number;
  fileSize: number;
  pixelBytes: number;
  imageBpp: 8 | 24;
  paletteDisplay: boolean;
  dither: boolean;
  incremental: boolean;
  /** The information box's text. */
  text: string;
}

declare global {
  interface DocumentEventMap {
    'quorvane-preview': CustomEvent<{ level: number; levels: number; width: number; height: number }>;
    'quorvane-ready': CustomEvent<ReadyDetail>;
    'quorvane-message': CustomEvent<{ caption: string; text: string; fallback?: boolean }>;
  }
}
