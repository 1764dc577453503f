// What the plug-in's window does, without the page (window.js).
export interface MessageBox { caption: string; text: string }
export interface Header { fileSize: number; pixelBytes: number; bpp: 8 | 24; unknownType: boolean; width: number; height: number }
export interface Stats {
  decompTime: number; compressionRatio: number; imageWidth: number; imageHeight: number; windowWidth: number;
  windowHeight: number; fileSize: number; pixelBytes: number; imageBpp: number; paletteDisplay: boolean; dither: boolean;
  incremental: boolean;
}

export declare const Messages: Readonly<{
  notValid: MessageBox; decodeFailed: MessageBox; colourTypeUnknown: MessageBox; notFinished: MessageBox; notEnoughMemory: MessageBox;
}>;
export declare const INFO_CAPTION: 'Image Information';
export declare const MENU_IMAGE_INFO: 'Image Info ';
export declare const UNREACHABLE: string;
export declare const POLICY_WASM: string;
export declare function notLoaded(name: string, reason: string): MessageBox;
export declare function blockedByPolicy(what: string): MessageBox;
export declare function preRead(bytes: ArrayLike<number>): Header | null;
export declare function stretchMap(destination: number, source: number, rows: boolean): Int32Array;
export declare function stretch(picture: { width: number; height: number; data: Uint8ClampedArray | Uint8Array }, width: number,
  height: number): Uint8ClampedArray;
export declare function readParameters(pairs: Iterable<[unknown, unknown]>): { dither: boolean; incremental: boolean };
export declare function infoText(stats: Stats): string;
