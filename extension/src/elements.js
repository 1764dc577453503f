// Which elements of a page are COD pictures and the box each one had: the rules the drop-in script
// applies, so that a page shows the same with the extension as with the script.
// TODO(markup): the drop-in's shared legacy-markup module replaces these rules once it is in web/.
const COD_TYPE = 'image/zyn-cod';
export const DEFAULT_BOX = Object.freeze({ width: 640, height: 480 });

const mediaType = (element) => (element.getAttribute('type') || '').split(';')[0].trim().toLowerCase();
const sourceOf = (element) => element.getAttribute(element.localName === 'object' ? 'data' : 'src');
const codName = (value) => /\.cod(?:[?#]|$)/i.test(value || '');

// An <embed> or <object> that the plug-in would have been given: by its TYPE, or by a .cod name
// when it has no TYPE. An <embed> inside an <object> that is taken goes with it.
export function isPluginElement(element) {
  const name = element.localName;
  if (name !== 'embed' && name !== 'object') return false;
  if (!sourceOf(element)) return false;
  const type = mediaType(element);
  return type === COD_TYPE || (!type && codName(sourceOf(element)));
}

// An <img> marked as COD by its TYPE (web archives rewrite embeds so) or by a .cod name; others are
// looked at only when the browser cannot show them.
export function isMarkedImage(img) {
  return img.localName === 'img' && (mediaType(img) === COD_TYPE || codName(img.getAttribute('src')));
}

export function sourceUrl(element) {
  const source = element.localName === 'img' ? (element.currentSrc || element.src) : sourceOf(element);
  try {
    return new URL(source, element.baseURI).href;
  } catch {
    return null;
  }
}

// The element's parameters as name/value pairs in the order the plug-in was handed them: the
// attributes, then an <object>'s <param> children.
export function parameterPairs(element) {
  const pairs = [...element.attributes].map((a) => [a.name, a.value]);
  if (element.localName === 'object') {
    for (const p of element.querySelectorAll(':scope > param')) pairs.push([p.getAttribute('name'), p.getAttribute('value')]);
  }
  return pairs;
}

// The box the plug-in's window had: the width and height attributes (a percentage of the
// containing block), else the laid-out size, else the plug-in's default.
export function boxOf(element) {
  const rect = element.getBoundingClientRect();
  const container = element.parentElement?.getBoundingClientRect() ?? rect;
  const side = (name, laidOut, whole) => {
    const value = (element.getAttribute(name) || '').trim();
    const n = parseFloat(value);
    if (!(n > 0)) return Math.round(laidOut);
    return Math.round(value.endsWith('%') ? (n * whole) / 100 : n);
  };
  return {
    width: side('width', rect.width, container.width) || DEFAULT_BOX.width,
    height: side('height', rect.height, container.height) || DEFAULT_BOX.height,
  };
}

// Attributes that a replacement keeps so that the page's layout and scripts still find it.
const CARRIED = ['id', 'class', 'style', 'title', 'name', 'align'];

export function carryAttributes(from, to) {
  for (const name of CARRIED) if (from.hasAttribute(name)) to.setAttribute(name, from.getAttribute(name));
  const px = (name) => parseInt(from.getAttribute(name), 10) || 0;
  const h = px('hspace'), v = px('vspace'), border = px('border');
  if (h || v) to.style.margin = `${v}px ${h}px`;
  if (border) to.style.border = `${border}px solid`;
}

export function isHidden(element) {
  const value = element.getAttribute('hidden');
  return value != null && !/^(false|no)$/i.test(value.trim());
}
