// The drop-in successor of the COD plug-in: <script type="module" src="quorvane.js"></script>
// finds <embed type="image/zyn-cod" src>, <object type="image/zyn-cod" data> (with its <param>s)
// and <img> whose bytes begin with the COD tag, now and whenever they are added, and puts in each
// one's place a canvas of its size that behaves as the plug-in's window: previews level by level
// while the file decodes (embed parameter incremental), the image stretched over the whole box, a
// right-click menu with the information box, and the plug-in's message where it could not show
// the file. Each file is fetched once.
//
// The canvas sends events: quorvane-preview (detail {level, levels, width, height}) after each
// preview is drawn, quorvane-ready (detail: the information box's figures) once the image is
// shown, quorvane-message (detail {caption, text}) for each message box.
import { decode } from './decoder.js';
import { INFO_CAPTION, infoText, MENU_IMAGE_INFO, Messages, preRead, readParameters, stretch } from './window.js';

const COD_TYPE = 'image/zyn-cod';
const DEFAULT_BOX = { width: 640, height: 480 };
const handled = new WeakSet();
const fetches = new Map();  // absolute URL -> Promise of the bytes (or null when they cannot be had)

function fetchOnce(url) {
  if (!fetches.has(url)) {
    fetches.set(url, fetch(url).then(async (response) => (response.ok ? new Uint8Array(await response.arrayBuffer()) : null),
      () => null));
  }
  return fetches.get(url);
}

const STYLE = `
.quorvane-window{display:inline-block;position:relative;vertical-align:bottom;overflow:hidden}
.quorvane-window>canvas{display:block}
.quorvane-box{position:absolute;left:50%;top:50%;transform:translate(-50%,-50%);width:max-content;min-width:10em;max-width:95%;
  background:#d4d0c8;color:#000;border:2px outset #fff;font:12px sans-serif;box-shadow:2px 2px 6px #0006;z-index:2}
.quorvane-caption{background:#0a246a;color:#fff;font-weight:bold;padding:2px 6px}
.quorvane-box.quorvane-dialog{position:fixed;z-index:2147483647}
.quorvane-text{margin:10px 12px;white-space:pre-wrap;tab-size:6}
.quorvane-dialog .quorvane-text{white-space:pre}
.quorvane-box button,.quorvane-menu button{font:inherit}
.quorvane-box button{display:block;margin:0 auto 8px;min-width:6em}
.quorvane-menu{position:absolute;background:#d4d0c8;border:2px outset #fff;font:12px sans-serif;z-index:3;padding:2px}
.quorvane-menu button{display:block;border:0;background:none;padding:3px 18px;text-align:left;white-space:pre;width:100%}
.quorvane-menu button:hover,.quorvane-menu button:focus{background:#0a246a;color:#fff}`;

function addStyle(doc) {
  if (doc.getElementById('quorvane-style')) return;
  const style = doc.createElement('style');
  style.id = 'quorvane-style';
  style.textContent = STYLE;
  (doc.head || doc.documentElement).appendChild(style);
}

// The element's parameters as name/value pairs in the order the browser handed them to the
// plug-in: the element's attributes, then an <object>'s <param> children.
function parameterPairs(element) {
  const pairs = [...element.attributes].map((a) => [a.name, a.value]);
  if (element.localName === 'object') {
    for (const p of element.querySelectorAll(':scope > param')) pairs.push([p.getAttribute('name'), p.getAttribute('value')]);
  }
  return pairs;
}

// The box the plug-in's window had: the element's width and height attributes, else its laid-out
// size; an <img> without either shows the image at its own size.
function boxOf(element) {
  const attribute = (name) => {
    const v = parseInt(element.getAttribute(name), 10);
    return Number.isFinite(v) && v > 0 ? v : 0;
  };
  let width = attribute('width'), height = attribute('height');
  if ((!width || !height) && element.localName !== 'img') {
    const rect = element.getBoundingClientRect();
    width ||= Math.round(rect.width) || DEFAULT_BOX.width;
    height ||= Math.round(rect.height) || DEFAULT_BOX.height;
  }
  return { width, height };
}

// One plug-in window in the page.
class CodWindow {
  constructor(element, url, bytesPromise) {
    const doc = element.ownerDocument;
    addStyle(doc);
    this.options = readParameters(parameterPairs(element));
    this.box = boxOf(element);
    this.url = url;
    this.stats = null;
    this.wrapper = doc.createElement('span');
    this.wrapper.className = `quorvane-window ${element.className || ''}`.trim();
    if (element.id) this.wrapper.id = element.id;
    const title = element.getAttribute('title') || element.getAttribute('alt');
    if (title) this.wrapper.title = title;
    this.canvas = doc.createElement('canvas');
    this.canvas.dataset.src = url;
    this.wrapper.appendChild(this.canvas);
    this.context = this.canvas.getContext('2d');
    this.wrapper.addEventListener('contextmenu', (event) => this.onContextMenu(event));
        element.replaceWith(this.wrapper);
    this.setSize(this.box.width || DEFAULT_BOX.width, this.box.height || DEFAULT_BOX.height);
    this.run(bytesPromise);
  }

  setSize(width, height) {
    this.canvas.width = width;
    this.canvas.height = height;
    this.wrapper.style.width = `${width}px`;
    this.wrapper.style.height = `${height}px`;
  }

  emit(name, detail) {
    this.canvas.dispatchEvent(new CustomEvent(name, { detail, bubbles: true }));
  }

  paint(picture) {
    const { width, height } = this.canvas;
    this.context.putImageData(new ImageData(stretch(picture, width, height), width, height), 0, 0);
  }

  async run(bytesPromise) {
    const bytes = await bytesPromise;
    const started = performance.now();
    const header = bytes && preRead(bytes);
    if (!header) {
      this.message(Messages.notValid);
      return;
    }
    if (!this.box.width || !this.box.height) {
      // An <img> without a size: the image's own size (or the other side scaled to it).
      const w = (bytes[16] | (bytes[17] << 8)), h = (bytes[18] | (bytes[19] << 8));
      const width = this.box.width || (this.box.height ? Math.round((w * this.box.height) / h) : w);
      const height = this.box.height || (this.box.width ? Math.round((h * this.box.width) / w) : h);
      this.setSize(width, height);
    }
    if (header.unknownType) this.message(Messages.colourTypeUnknown);
    let picture;
    try {
      picture = await decode(bytes, {
        onPreview: this.options.incremental ? (preview) => {
          this.paint(preview);
          this.emit('quorvane-preview', { level: preview.level, levels: preview.levels, width: preview.width, height: preview.height });
        } : undefined,
      });
    } catch (error) {
      this.message(Messages.decodeFailed);
      return;
    }
    const decompTime = (performance.now() - started) / 1000;
    this.paint(picture);
    this.stats = {
      decompTime,
      compressionRatio: header.fileSize ? header.pixelBytes / header.fileSize : 0,
      imageWidth: picture.width,
      imageHeight: picture.height,
      windowWidth: this.canvas.width,
      windowHeight: this.canvas.height,
      fileSize: header.fileSize,
      pixelBytes: header.pixelBytes,
      imageBpp: header.bpp,
      // A page is a true-colour display: the plug-in then neither quantizes nor dithers.
      paletteDisplay: false,
      dither: this.options.dither && header.bpp !== 8,
      incremental: this.options.incremental,
    };
    this.emit('quorvane-ready', { ...this.stats, text: infoText(this.stats) });
  }

  // A message box as the plug-in's: a caption, the text and OK; in the window's box, or (dialog)
  // over the page, as the information box, which is larger than most windows.
  message({ caption, text }, dialog = false) {
    const doc = this.wrapper.ownerDocument;
    const box = doc.createElement('div');
    box.className = dialog ? 'quorvane-box quorvane-dialog' : 'quorvane-box';
    box.setAttribute('role', 'alertdialog');
    const head = doc.createElement('div');
    head.className = 'quorvane-caption';
    head.textContent = caption;
    const body = doc.createElement('div');
    body.className = 'quorvane-text';
    body.textContent = text;
    const ok = doc.createElement('button');
    ok.type = 'button';
    ok.textContent = 'OK';
    ok.addEventListener('click', () => box.remove());
    box.append(head, body, ok);
    this.wrapper.appendChild(box);
    if (dialog) ok.focus();
    this.emit('quorvane-message', { caption, text });
    return box;
  }

  closeMenu() {
    this.menu?.remove();
    this.menu = null;
  }

  // The right button on a finished image opens the plug-in's menu; before that, the browser's own.
  onContextMenu(event) {
    if (!this.stats || event.target.closest('.quorvane-box')) return;
    event.preventDefault();
    this.closeMenu();
    const doc = this.wrapper.ownerDocument;
    const rect = this.wrapper.getBoundingClientRect();
    const menu = doc.createElement('div');
    menu.className = 'quorvane-menu';
    menu.setAttribute('role', 'menu');
    menu.style.left = `${event.clientX - rect.left}px`;
    menu.style.top = `${event.clientY - rect.top}px`;
    const item = doc.createElement('button');
    item.type = 'button';
    item.setAttribute('role', 'menuitem');
    item.textContent = MENU_IMAGE_INFO;
    item.addEventListener('click', () => {
      this.closeMenu();
      this.showInfo();
    });
    menu.appendChild(item);
    menu.addEventListener('contextmenu', (e) => e.preventDefault());
    this.wrapper.appendChild(menu);
    this.menu = menu;
    item.focus();
    const close = (e) => {
      if (!menu.contains(e.target)) {
        this.closeMenu();
        doc.removeEventListener('mousedown', close, true);
      }
    };
    doc.addEventListener('mousedown', close, true);
    menu.addEventListener('keydown', (e) => { if (e.key === 'Escape') this.closeMenu(); });
  }

  showInfo() {
    if (!this.stats) return this.message(Messages.notFinished);
    return this.message({ caption: INFO_CAPTION, text: infoText(this.stats) }, true);
  }
}

function hasCodTag(bytes) {
  return bytes && bytes.length >= 4 && bytes[0] === 0x5a && bytes[1] === 0x59 && bytes[2] === 0x4e && bytes[3] === 0x32;
}

// An <img> the browser could not show is fetched (once) and taken over when its bytes are COD.
function watchImage(img) {
  if (handled.has(img)) return;
  handled.add(img);
  const check = async () => {
    if (!img.isConnected || !img.currentSrc && !img.src) return;
    const url = new URL(img.currentSrc || img.src, img.baseURI).href;
    const bytes = await fetchOnce(url);
    if (hasCodTag(bytes) && img.isConnected) new CodWindow(img, url, Promise.resolve(bytes));
  };
  if (img.complete) {
    if (img.naturalWidth === 0 && (img.currentSrc || img.src)) check();
  } else {
    img.addEventListener('error', check, { once: true });
  }
}

function take(element) {
  // An <embed> inside an <object> that was taken goes with it.
  if (handled.has(element) || !element.isConnected) return;
  const name = element.localName;
  if (name === 'img') {
    watchImage(element);
    return;
  }
  if ((element.getAttribute('type') || '').toLowerCase() !== COD_TYPE) return;
  const source = element.getAttribute(name === 'object' ? 'data' : 'src');
  if (!source) return;
  handled.add(element);
  const url = new URL(source, element.baseURI).href;
  new CodWindow(element, url, fetchOnce(url));
}

// Takes over every COD element in or under root (the whole document by default).
export function replaceAll(root = document) {
  if (root.nodeType === 1 && root.matches('embed, object, img')) take(root);
  for (const element of root.querySelectorAll?.('embed, object, img') ?? []) take(element);
}

function start() {
  replaceAll(document);
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') {
        handled.delete(record.target);
        take(record.target);
      }
      for (const node of record.addedNodes) if (node.nodeType === 1) replaceAll(node);
    }
  }).observe(document.documentElement, { childList: true, subtree: true, attributes: true, attributeFilter: ['src'] });
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
}
