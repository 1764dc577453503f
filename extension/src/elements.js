// Which elements of a page are COD pictures, the box each one had and what its replacement
// carries: the drop-in script's rules (web/markup.js), so that a page shows the same with the
// extension as with the script. Only what the extension does differently is here.
import {
  capSize, carriedAttributes, carriedStyle, codCandidate, COD_SELECTOR, completeSize, fallbackOf, isHidden,
  parameterPairs, resolveBox, sourceOf, SIZE_CAP,
} from '../../web/markup.js';

export { codCandidate, COD_SELECTOR, fallbackOf, isHidden, parameterPairs, sourceOf };

// The browser's box for an EMBED or OBJECT without a size, as the drop-in gives it.
export const DEFAULT_BOX = Object.freeze({ width: 300, height: 150 });

// The box of the viewer frame that stands for the element: its declared sides (percent resolved),
// a missing side the browser's default.
export function frameBox(element) {
  const box = resolveBox(element);
  return { width: box.width || DEFAULT_BOX.width, height: box.height || DEFAULT_BOX.height };
}

// The replacement takes the element's ALIGN, BORDER, HSPACE, VSPACE and CSS, its ID, CLASS, NAME
// and TITLE, and its accessible name.
export function carryTo(element, replacement) {
  const attributes = carriedAttributes(element);
  Object.assign(replacement.style, carriedStyle(element));
  if (attributes.id) replacement.id = attributes.id;
  if (attributes.className) replacement.className = attributes.className;
  if (attributes.name) replacement.setAttribute('name', attributes.name);
  replacement.title = attributes.title || attributes.label;
}

// An <img> without a size shows its picture at its own size, within the size cap.
export function imageSize(img, width, height) {
  const box = resolveBox(img);
  if (box.width && box.height) return null;
  const size = completeSize(box, width, height, SIZE_CAP);
  const own = capSize(width, height, SIZE_CAP);
  return size.width === width && size.height === height && own.width === width ? null : size;
}
