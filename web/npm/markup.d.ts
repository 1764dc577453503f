// How pages of the plug-in's time wrote COD images and how their browsers laid them out (markup.js).
export interface Side { value: number; unit: 'px' | '%' }
export interface DeclaredSize { width: Side | null; height: Side | null }
export interface Box { width: number | null; height: number | null; cssWidth: string | null; cssHeight: string | null }

export declare const COD_TYPE: 'image/zyn-cod';
export declare const COD_SELECTOR: string;
export declare const SIZE_CAP: number;
export declare function isCodType(type: string | null | undefined): boolean;
export declare function hasCodTag(bytes: ArrayLike<number> | null | undefined): boolean;
export declare function hasCodName(url: string | null | undefined): boolean;
export declare function sourceOf(element: Element): string;
export declare function codCandidate(element: Element): 'typed' | 'named' | 'sniff' | 'image' | null;
export declare function parameterPairs(element: Element): Array<[string | null, string | null]>;
export declare function isHidden(element: Element): boolean;
export declare function declaredSize(element: Element): DeclaredSize;
export declare function resolveBox(element: Element, declared?: DeclaredSize): Box;
export declare function resolveBoxAt(place: Element, declared: DeclaredSize): Box;
export declare function capSize(width: number, height: number, cap?: number): { width: number; height: number };
export declare function completeSize(box: { width?: number | null; height?: number | null }, imageWidth: number, imageHeight: number,
  cap?: number): { width: number; height: number };
export declare function carriedStyle(element: Element): Record<string, string>;
export declare function fileNameOf(url: string): string;
export declare function carriedAttributes(element: Element): { id: string; className: string; name: string; title: string; label: string };
export declare function fallbackOf(element: Element): Node[];
