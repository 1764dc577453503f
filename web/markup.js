// How pages of the plug-in's time wrote COD images, and how the browsers of that time laid them out:
// which elements are COD images, the box each one had, whether it had one at all, and what of the
// element a replacement carries. Shared by the drop-in script (quorvane.js) and the browser
// extension; it reads the elements and their layout and keeps no state of its own.
//
//   codCandidate(element)  'typed' | 'named' | 'sniff' | 'image' | null: how the element is known
//   isCodType(type)        a TYPE or Content-Type of COD images, with or without parameters
//   hasCodTag(bytes)       the decoder's own gate on a file's first bytes
//   hasCodName(url)        a URL whose path ends in .cod (web-archive rewritten URLs included)
//   sourceOf(element)      the URL an element names (EMBED SRC, OBJECT DATA, IMG current source)
//   parameterPairs(element) the name/value pairs the browser handed the plug-in
//   isHidden(element)      HIDDEN=true, yes or bare: the element has no box
//   declaredSize(element)  WIDTH/HEIGHT (or CSS width/height) as {value, unit: 'px' | '%'} or null
//   resolveBox(element, declared) the box in CSS pixels, percent and missing sides resolved
//   capSize(width, height, cap) an image's own size, kept within cap x cap with its aspect
//   carriedStyle(element)  CSS declarations of ALIGN, BORDER, HSPACE, VSPACE and the element's CSS
//   carriedAttributes(element) ID, CLASS, NAME, TITLE, the accessible name
//   fallbackOf(element)    the nodes shown when the picture cannot be: OBJECT content, NOEMBED

export const COD_TYPE = 'image/zyn-cod';
export const COD_SELECTOR = 'embed, object, img';
// The largest side given to an element without a size of its own: a picture's own size beyond it
// is scaled down, aspect kept, so that a hostile header cannot make the page enormous.
export const SIZE_CAP = 4096;

// A MIME type (any case, parameters such as "; version=2.5" ignored) that names COD images.
export function isCodType(type) {
  return typeof type === 'string' && type.split(';')[0].trim().toLowerCase() === COD_TYPE;
}

// The decoder's gate: bytes 0-2 "ZYN", byte 3 "2", byte 5 a digit "3" to "5", byte 7 "Z".
export function hasCodTag(bytes) {
  return Boolean(bytes) && bytes.length >= 8 && bytes[0] === 0x5a && bytes[1] === 0x59 && bytes[2] === 0x4e &&
    bytes[3] === 0x32 && bytes[5] >= 0x33 && bytes[5] <= 0x35 && bytes[7] === 0x5a;
}

// A URL whose path ends in ".cod" (any case), query and fragment aside. Web archives put the
// original URL inside their own path (/web/19970101000000im_/http://example.com/a.cod), which
// ends the same way.
export function hasCodName(url) {
  if (!url) return false;
  let path = String(url);
  try {
    path = new URL(path, 'http://x/').pathname;
  } catch {
    path = path.split(/[?#]/)[0];
  }
  return /\.cod$/i.test(path);
}

// The URL an element names, absolute, or '' when it names none.
export function sourceOf(element) {
  const name = element.localName;
  let raw = '';
  if (name === 'img') raw = element.currentSrc || element.getAttribute('src') || '';
  else if (name === 'object') raw = element.getAttribute('data') || '';
  else if (name === 'embed') raw = element.getAttribute('src') || '';
  if (!raw.trim()) return '';
  try {
    return new URL(raw, element.baseURI).href;
  } catch {
    return '';
  }
}

// How an element is known as a COD image:
//   'typed'  its TYPE says so (EMBED, OBJECT, or IMG with type="image/zyn-cod", as archive replay
//            rewrites embeds);
//   'named'  it has no TYPE and its source ends in .cod;
//   'sniff'  an EMBED or OBJECT without TYPE whose name says nothing: the response's Content-Type
//            or the file's first bytes decide;
//   'image'  any other IMG: taken over only when the browser cannot show it and its bytes are COD;
//   null     not ours (another TYPE, no source, or an EMBED inside an OBJECT, which goes with it).
export function codCandidate(element, nested = false) {
  const name = element.localName;
  if (name !== 'embed' && name !== 'object' && name !== 'img') return null;
  // An EMBED inside an OBJECT of ours is that OBJECT's fallback and goes with it.
  const outer = nested || name !== 'embed' ? null : element.parentElement?.closest('object');
  if (outer && codCandidate(outer)) return null;
  const source = sourceOf(element);
  if (!source) return null;
  const type = element.getAttribute('type');
  if (type && type.trim()) {
    if (isCodType(type)) return 'typed';
    return name === 'img' ? 'image' : null;
  }
  if (hasCodName(source)) return 'named';
  return name === 'img' ? 'image' : 'sniff';
}

// The element's parameters in the order the browser handed them to the plug-in: its attributes,
// then an OBJECT's PARAM children.
export function parameterPairs(element) {
  const pairs = [...element.attributes].map((a) => [a.name, a.value]);
  if (element.localName === 'object') {
    for (const p of element.querySelectorAll(':scope > param')) pairs.push([p.getAttribute('name'), p.getAttribute('value')]);
  }
  return pairs;
}

// HIDDEN as the plug-in's browsers read it: present with the value true or yes, or bare, the
// element takes no room; HIDDEN=false (or anything else) leaves it shown.
export function isHidden(element) {
  if (!element.hasAttribute('hidden')) return false;
  const value = element.getAttribute('hidden').trim().toLowerCase();
  return value === '' || value === 'true' || value === 'yes' || value === 'hidden';
}

// One side as the page gave it: an attribute "300", "300px" or "50%", or the element's own CSS
// width/height (which wins, as CSS wins over presentational attributes). null when not given.
function sideOf(element, side) {
  const css = element.style?.[side];
  const fromCss = css && /^\s*(\d+(?:\.\d+)?)(px|%)\s*$/i.exec(css);
  if (fromCss) return { value: Number(fromCss[1]), unit: fromCss[2].toLowerCase() };
  const attribute = element.getAttribute(side);
  if (attribute == null) return null;
  const m = /^\s*(\d+(?:\.\d+)?)\s*(%|px)?/i.exec(attribute);
  if (!m) return null;
  const value = Number(m[1]);
  if (!(value > 0)) return null;
  return { value: m[2] === '%' ? value : Math.floor(value), unit: m[2] === '%' ? '%' : 'px' };
}

export function declaredSize(element) {
  return { width: sideOf(element, 'width'), height: sideOf(element, 'height') };
}

function containerOf(element) {
  let c = element.parentElement;
  // Inline ancestors do not form the containing block.
  while (c && c.parentElement && c.ownerDocument.defaultView.getComputedStyle(c).display === 'inline') c = c.parentElement;
  return c || element.ownerDocument.documentElement;
}

// What 100% of width and height come to in the element's containing block, measured with a probe
// as the browser lays it out (height 0: the block has no height of its own), and the window's size.
// The element itself is left out of the measure, so that a block's height is its own, not what the
// element's line makes of it.
function containingSize(element) {
  const container = containerOf(element);
  const doc = container.ownerDocument;
  const probe = doc.createElement('div');
  probe.style.cssText = 'float:left;width:100%;height:100%;margin:0;padding:0;border:0;min-width:0;min-height:0';
  const display = element.style.display, priority = element.style.getPropertyPriority('display');
  element.style.setProperty('display', 'none', 'important');
  container.appendChild(probe);
  const rect = probe.getBoundingClientRect();
  probe.remove();
  element.style.setProperty('display', display, priority);
  const view = doc.defaultView;
  return { width: rect.width, height: rect.height, viewHeight: view.innerHeight };
}

// The element's box in CSS pixels as the browsers of the plug-in's time gave it: pixel sides as
// written; percent sides of the containing block's content box (a percent height whose containing
// block has no height of its own: of the window's height, as a full-window plug-in page expects);
// a missing side is null here (the caller fills it: an EMBED or OBJECT takes the browser's own
// default, an IMG its picture's size). Also the CSS lengths that keep following the layout.
export function resolveBox(element, declared = declaredSize(element)) {
  return resolveBoxAt(element, declared);
}

// The same for a box that stands where the element stood (its replacement, whose containing block
// is the element's): how a replacement follows the window's size changes.
export function resolveBoxAt(place, declared) {
  const result = { width: null, height: null, cssWidth: null, cssHeight: null };
  const { width: w, height: h } = declared;
  const needs = (w && w.unit === '%') || (h && h.unit === '%');
  const around = needs ? containingSize(place) : null;
  if (w) {
    result.width = w.unit === '%' ? Math.round((around.width * w.value) / 100) : w.value;
    result.cssWidth = w.unit === '%' ? `${w.value}%` : `${w.value}px`;
  }
  if (h) {
    if (h.unit === '%') {
      if (around.height > 0) {
        result.height = Math.round((around.height * h.value) / 100);
        result.cssHeight = `${h.value}%`;
      } else {
        result.height = Math.round((around.viewHeight * h.value) / 100);
        result.cssHeight = `${h.value}vh`;
      }
    } else {
      result.height = h.value;
      result.cssHeight = `${h.value}px`;
    }
  }
  return result;
}

// width x height kept within cap x cap, aspect kept; at least 1 x 1.
export function capSize(width, height, cap = SIZE_CAP) {
  if (!(width > 0) || !(height > 0)) return { width: 0, height: 0 };
  const scale = Math.min(1, cap / width, cap / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// The other side of a box from one given side and the picture's aspect (within the cap), or the
// picture's own size within the cap.
export function completeSize(box, imageWidth, imageHeight, cap = SIZE_CAP) {
  if (box.width && box.height) return { width: box.width, height: box.height };
  const side = (v) => Math.min(cap, Math.max(1, Math.round(v)));
  if (box.width) return { width: box.width, height: side((imageHeight * box.width) / imageWidth) };
  if (box.height) return { width: side((imageWidth * box.height) / imageHeight), height: box.height };
  return capSize(imageWidth, imageHeight, cap);
}

const ALIGN = {
  left: { float: 'left' }, right: { float: 'right' },
  top: { verticalAlign: 'top' }, texttop: { verticalAlign: 'text-top' },
  middle: { verticalAlign: 'middle' }, absmiddle: { verticalAlign: 'middle' }, center: { verticalAlign: 'middle' },
  bottom: { verticalAlign: 'baseline' }, baseline: { verticalAlign: 'baseline' }, absbottom: { verticalAlign: 'bottom' },
};

const pixels = (element, name) => {
  const m = /^\s*(\d+)/.exec(element.getAttribute(name) ?? '');
  return m ? Number(m[1]) : null;
};

// What the replacement's style carries, as CSS property/value pairs (camelCase, for the CSSOM):
// ALIGN (left and right float, the others align vertically), BORDER (a solid border of that width
// in the text's colour), HSPACE and VSPACE (margins), then the element's own CSS declarations,
// which win as CSS wins over presentational attributes. Width and height are the box's, not here.
export function carriedStyle(element) {
  const style = { verticalAlign: 'baseline' };
  const align = ALIGN[(element.getAttribute('align') || '').trim().toLowerCase()];
  if (align) Object.assign(style, align);
  const border = pixels(element, 'border');
  if (border !== null) {
    style.borderWidth = `${border}px`;
    style.borderStyle = border ? 'solid' : 'none';
  }
  const hspace = pixels(element, 'hspace'), vspace = pixels(element, 'vspace');
  if (hspace !== null) { style.marginLeft = `${hspace}px`; style.marginRight = `${hspace}px`; }
  if (vspace !== null) { style.marginTop = `${vspace}px`; style.marginBottom = `${vspace}px`; }
  const own = element.style;
  if (own) {
    for (let i = 0; i < own.length; ++i) {
      const property = own[i];
      if (property === 'width' || property === 'height') continue;
      style[property.replace(/-([a-z])/g, (_, c) => c.toUpperCase())] = own.getPropertyValue(property);
    }
  }
  return style;
}

// The file name of a URL, for an accessible name: "photo.cod".
export function fileNameOf(url) {
  try {
    const path = new URL(url).pathname;
    return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1)) || url;
  } catch {
    return String(url || '');
  }
}

// ID, CLASS, NAME and TITLE as they stood, and the accessible name: ALT, else TITLE, else the
// file's name.
export function carriedAttributes(element) {
  const get = (n) => element.getAttribute(n);
  return {
    id: get('id') || '', className: get('class') || '', name: get('name') || '', title: get('title') || '',
    label: get('alt') || get('title') || fileNameOf(sourceOf(element)),
  };
}

// What the page shows when the picture cannot be: an OBJECT's content other than its PARAMs (and
// other than an EMBED of COD type inside it, which would fail the same way), or for an EMBED the
// NOEMBED element that follows it. Nodes of the page, still in place (the caller moves them).
export function fallbackOf(element) {
  if (element.localName === 'object') {
    const sameFile = (n) => n.localName === 'embed' && ['typed', 'named'].includes(codCandidate(n, true));
    return [...element.childNodes].filter((n) => !(n.nodeType === 1 && (n.localName === 'param' || sameFile(n))) &&
      !(n.nodeType === 3 && !n.textContent.trim()));
  }
  if (element.localName === 'embed') {
    let next = element.nextSibling;
    while (next && next.nodeType === 3 && !next.textContent.trim()) next = next.nextSibling;
    if (next && next.nodeType === 1 && next.localName === 'noembed') return [next];
  }
  return [];
}
