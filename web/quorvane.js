// The drop-in successor of the COD plug-in: <script type="module" src="quorvane.js"></script>
// finds the page's COD images as the plug-in's browsers did (markup.js: EMBED and OBJECT by TYPE or
// a .cod name or, failing both, by the response's type or the file's first bytes; IMG of COD type,
// or whose bytes are COD), now, whenever they are added, and in same-origin frames, and puts in each
// one's place a window of the box the browser gave it that behaves as the plug-in's: previews level
// by level while the file decodes (embed parameter incremental), the image stretched over the whole
// box (at device pixels), a menu (right button, the context-menu key or Shift+F10) with the
// information box and the browser's Save and Copy, and the module's message where it could not show
// the file (or the element's fallback content, when it has some). Pictures off screen are fetched
// and decoded when they come near the viewport; a removed element's decode is cancelled. Each file is
// fetched once. Nothing needs 'unsafe-inline' styles: the rules are a constructed stylesheet.
//
// The window's canvas sends events: quorvane-preview (detail {level, levels, width, height}) after
// each preview is drawn, quorvane-ready (detail: the information box's figures) once the image is
// shown, quorvane-message (detail {caption, text}) for each message box.
//
// Configuration: configure({...}) from a module script, or <meta name="quorvane" content="workers=2,
// max-pixels=16777216, max-memory=268435456, lazy-margin=1250px, size-cap=4096"> in the page:
//   maxPixels  largest padded plane a page decodes (default 16 Mi samples: a 4096 x 4096 picture)
//   maxMemory  bytes a decode may take at its peak (default 256 MiB); both at most the library's
//   workers    decoder workers at a time (default 2); idleMs, keepHeapBytes: see decoder.js
//   lazyMargin how near the viewport a picture starts to load (default 1250px, as loading="lazy")
//   sizeCap    the largest side of an element without a size of its own (default 4096 CSS pixels)
import { ChunkLog } from './chunks.js';
import { configure as configureDecoder, decodeStream, PolicyError, Status } from './decoder.js';
import {
  carriedAttributes, carriedStyle, COD_SELECTOR, codCandidate, completeSize, declaredSize, fallbackOf,
  fileNameOf, hasCodTag, isCodType, isHidden, parameterPairs, resolveBox, resolveBoxAt, sourceOf,
} from './markup.js';
import {
  blockedByPolicy, INFO_CAPTION, infoText, MENU_IMAGE_INFO, Messages, notLoaded, POLICY_WASM, preRead, readParameters,
  stretch, UNREACHABLE,
} from './window.js';

export const MENU_SAVE = 'Save Image As...';
export const MENU_COPY = 'Copy Image';
// The box an EMBED or OBJECT without a size gets, as the browser lays it out.
const DEFAULT_BOX = { width: 300, height: 150 };
const LIBRARY_MAX_PIXELS = 64 * 1024 * 1024, LIBRARY_MAX_MEMORY = 512 * 1024 * 1024;

const config = { maxPixels: 16 * 1024 * 1024, maxMemory: 256 * 1024 * 1024, lazyMargin: '1250px', sizeCap: 4096 };

// Changes the configuration (see above) and returns it.
export function configure(options = {}) {
  if (options.maxPixels > 0) config.maxPixels = Math.min(Number(options.maxPixels), LIBRARY_MAX_PIXELS);
  if (options.maxMemory > 0) config.maxMemory = Math.min(Number(options.maxMemory), LIBRARY_MAX_MEMORY);
  if (options.sizeCap > 0) config.sizeCap = Number(options.sizeCap);
  if (typeof options.lazyMargin === 'string' && /^\d+(px|%)$/.test(options.lazyMargin.trim())) config.lazyMargin = options.lazyMargin.trim();
  return { ...config, ...configureDecoder(options) };
}

function configureFromMeta(doc) {
  const content = doc.querySelector('meta[name="quorvane" i]')?.getAttribute('content');
  if (!content) return;
  const options = {};
  for (const part of content.split(/[,;]/)) {
    const [key, value] = part.split('=').map((s) => s?.trim());
    if (!key || value === undefined) continue;
    const name = key.toLowerCase().replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    options[name] = name === 'lazyMargin' ? value : Number(value);
  }
  configure(options);
}

// ---- fetching -------------------------------------------------------------------------------

const fetches = new Map();  // absolute URL -> {response: Promise of {type} or {failure}, log: the bytes as they come}
export const TRANSFER_STOPPED = 'the transfer stopped before the end of the file';

// Each URL is fetched once; its bytes go into a log that every window of that URL reads from the
// first piece on, while they arrive.
function fetchOnce(url) {
  if (!fetches.has(url)) {
    const log = new ChunkLog();
    const response = fetch(url).then((r) => {
      if (!r.ok) {
        log.end();
        return { failure: `${r.status} ${r.statusText}`.trim() };
      }
      if (r.body) log.fill(r.body);
      else r.arrayBuffer().then((b) => { log.push(new Uint8Array(b)); log.end(); }, (e) => log.end(e));
      return { type: r.headers.get('content-type') || '' };
    }, () => {
      log.end();
      return { failure: UNREACHABLE };
    });
    fetches.set(url, { response, log });
  }
  return fetches.get(url);
}

// ---- styles ---------------------------------------------------------------------------------

const STYLE = `
.quorvane-window{display:inline-block;position:relative;box-sizing:content-box}
.quorvane-window>canvas{display:block;position:absolute;left:0;top:0;width:100%;height:100%}
.quorvane-window:focus-visible{outline:2px solid Highlight;outline-offset:1px}
.quorvane-box{position:absolute;left:50%;top:50%;transform:translate(-50%,-50%);width:max-content;min-width:10em;
  max-width:min(30em,90vw);background:#d4d0c8;color:#000;border:2px outset #fff;font:12px sans-serif;
  box-shadow:2px 2px 6px #0006;z-index:2;text-align:left}
.quorvane-window.quorvane-bare>.quorvane-box{position:static;transform:none}
.quorvane-window.quorvane-bare>canvas{display:none}
.quorvane-caption{background:#0a246a;color:#fff;font-weight:bold;padding:2px 6px}
.quorvane-box.quorvane-dialog{position:fixed;z-index:2147483647;max-width:95vw;max-height:95vh;overflow:auto}
.quorvane-text{margin:10px 12px;white-space:pre-wrap;tab-size:6;overflow-wrap:anywhere}
.quorvane-dialog .quorvane-text{white-space:pre}
.quorvane-box button,.quorvane-menu button{font:inherit;color:inherit}
.quorvane-box button{display:block;margin:0 auto 8px;min-width:6em;color:#000}
.quorvane-menu{position:absolute;background:#d4d0c8;color:#000;border:2px outset #fff;font:12px sans-serif;z-index:3;padding:2px;
  text-align:left}
.quorvane-menu button{display:block;border:0;background:none;padding:3px 18px;text-align:left;white-space:pre;width:100%}
.quorvane-menu button:hover,.quorvane-menu button:focus{background:#0a246a;color:#fff;outline:none}`;

const styled = new WeakSet();

// The rules as a constructed stylesheet of the document (the CSSOM, which no style-src blocks);
// a <style> element only where constructed stylesheets do not exist.
function addStyle(doc) {
  if (styled.has(doc)) return;
  styled.add(doc);
  const view = doc.defaultView;
  if (view && 'adoptedStyleSheets' in doc && typeof view.CSSStyleSheet === 'function') {
    try {
      const sheet = new view.CSSStyleSheet();
      sheet.replaceSync(STYLE);
      doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
      return;
    } catch { /* fall through */ }
  }
  const style = doc.createElement('style');
  style.textContent = STYLE;
  (doc.head || doc.documentElement).appendChild(style);
}

// ---- one window -----------------------------------------------------------------------------

const windows = new WeakMap();  // wrapper -> CodWindow
let nearObserver = null;        // IntersectionObserver per lazy margin
const observed = new WeakMap(); // element -> callback when near the viewport
// Elements waiting to come near (the top page's observer watches same-origin frames' too: its
// root is the viewport); a removed one is let go.
const waiting = new Set();

function whenNear(element, callback) {
  const view = element.ownerDocument.defaultView;
  if (!view || typeof view.IntersectionObserver !== 'function') {
    callback();
    return;
  }
  if (!nearObserver || nearObserver.margin !== config.lazyMargin) {
    // A new margin: a new observer, which takes over the elements still waiting.
    nearObserver?.disconnect();
    nearObserver = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        nearObserver.unobserve(entry.target);
        const run = observed.get(entry.target);
        observed.delete(entry.target);
        waiting.delete(entry.target);
        run?.();
      }
    }, { rootMargin: config.lazyMargin });
    nearObserver.margin = config.lazyMargin;
    for (const e of waiting) nearObserver.observe(e);
  }
  observed.set(element, callback);
  waiting.add(element);
  nearObserver.observe(element);
}

class CodWindow {
  // element: the page's element; fetched: its download (fetchOnce), or null to fetch it when the
  // window comes near the viewport.
  constructor(element, fetched = null) {
    const doc = element.ownerDocument;
    addStyle(doc);
    this.doc = doc;
    this.url = sourceOf(element);
    this.options = readParameters(parameterPairs(element));
    this.stats = null;
    this.picture = null;
    this.controller = new AbortController();
    this.fallback = fallbackOf(element);
    const attrs = carriedAttributes(element);
    this.declared = declaredSize(element);
    this.isImage = element.localName === 'img';
    this.box = this.completeBox(resolveBox(element, this.declared));

    const wrapper = doc.createElement('span');
    this.wrapper = wrapper;
    wrapper.className = `quorvane-window ${attrs.className}`.trim();
    if (attrs.id) wrapper.id = attrs.id;
    if (attrs.name) wrapper.setAttribute('name', attrs.name);
    if (attrs.title) wrapper.title = attrs.title;
    wrapper.setAttribute('role', 'img');
    wrapper.setAttribute('aria-label', attrs.label);
    wrapper.tabIndex = 0;
    Object.assign(wrapper.style, carriedStyle(element));
    this.applyBox();
    if (isHidden(element)) wrapper.style.display = 'none';
    this.canvas = doc.createElement('canvas');
    this.canvas.dataset.src = this.url;
    this.canvas.setAttribute('aria-hidden', 'true');
    this.canvas.width = 0;
    this.canvas.height = 0;
    wrapper.appendChild(this.canvas);
    this.context = this.canvas.getContext('2d');
    wrapper.addEventListener('contextmenu', (event) => this.onContextMenu(event));
    wrapper.addEventListener('keydown', (event) => this.onKey(event));
    windows.set(wrapper, this);
    element.replaceWith(wrapper);
    this.fitCanvas();
    const view = doc.defaultView;
    // Percent sides follow the layout as the window's size changes, as the browser resized the
    // plug-in's window.
    if (view && (this.declared.width?.unit === '%' || this.declared.height?.unit === '%')) {
      this.onResize = () => {
        if (!wrapper.isConnected) return;
        this.box = this.completeBox(resolveBoxAt(wrapper, this.declared));
        this.applyBox();
      };
      view.addEventListener('resize', this.onResize);
    }
    if (view && typeof view.ResizeObserver === 'function') {
      this.resizer = new view.ResizeObserver(() => { if (this.fitCanvas()) this.repaint(); });
      this.resizer.observe(wrapper);
    }
    if (fetched) this.run(fetched);
    else whenNear(wrapper, () => this.run(fetchOnce(this.url)));
  }

  // An EMBED or OBJECT without a size gets the browser's default box; an IMG its picture's.
  completeBox(box) {
    if (!this.isImage) {
      box.width ||= DEFAULT_BOX.width;
      box.height ||= DEFAULT_BOX.height;
    }
    return box;
  }

  applyBox() {
    const { box, wrapper } = this;
    if (box.width) wrapper.style.width = `${box.width}px`;
    if (box.height) wrapper.style.height = `${box.height}px`;
    wrapper.classList.toggle('quorvane-bare', !box.width || !box.height);
  }

  // The window's size in CSS pixels (the plug-in's window) and the canvas at device pixels.
  windowSize() {
    const rect = this.canvas.getBoundingClientRect();
    return { width: Math.round(rect.width), height: Math.round(rect.height) };
  }

  fitCanvas() {
    const { width, height } = this.windowSize();
    const ratio = this.doc.defaultView?.devicePixelRatio || 1;
    const w = Math.round(width * ratio), h = Math.round(height * ratio);
    if (w === this.canvas.width && h === this.canvas.height) return false;
    this.canvas.width = w;
    this.canvas.height = h;
    return true;
  }

  // An IMG without a size: its picture's own size, the other side from one that is given, within
  // the cap.
  sizeFromPicture(imageWidth, imageHeight) {
    if (this.box.width && this.box.height) return;
    this.box = { ...this.box, ...completeSize(this.box, imageWidth, imageHeight, config.sizeCap) };
    this.applyBox();
    this.fitCanvas();
  }

  emit(name, detail) {
    this.canvas.dispatchEvent(new CustomEvent(name, { detail, bubbles: true }));
  }

  paint(picture) {
    const { width, height } = this.canvas;
    if (!width || !height) return;
    this.context.putImageData(new ImageData(stretch(picture, width, height), width, height), 0, 0);
  }

  repaint() { if (this.picture) this.paint(this.picture); }

  cancel() {
    this.controller.abort();
    this.resizer?.disconnect();
    if (this.onResize) this.doc.defaultView?.removeEventListener('resize', this.onResize);
  }

  async run(download) {
    const outcome = await download.response;
    if (this.controller.signal.aborted) return;
    if (outcome.failure) {
      this.fail(notLoaded(fileNameOf(this.url), outcome.failure));
      return;
    }
    const started = performance.now();
    let head;
    try {
      // The header's fields lie in the first 36 bytes.
      head = await download.log.prefix(64);
    } catch {
      this.fail(notLoaded(fileNameOf(this.url), TRANSFER_STOPPED));
      return;
    }
    if (this.controller.signal.aborted) return;
    const header = preRead(head);
    if (!header || !hasCodTag(head)) {
      this.fail(Messages.notValid);
      return;
    }
    // A header beyond the page's limits gets no box of its size: it ends in a message.
    if (header.width * header.height > config.maxPixels) {
      this.fail(Messages.notEnoughMemory);
      return;
    }
    this.sizeFromPicture(header.width, header.height);
    if (header.unknownType) this.message(Messages.colourTypeUnknown);
    let picture;
    try {
      // Decoded while the bytes arrive: the previews level by level (of a colour file grey first,
      // while only its luminance is here), the picture as that of the whole file.
      picture = await decodeStream(download.log, {
        maxPixels: config.maxPixels, maxMemory: config.maxMemory, signal: this.controller.signal,
        onPreview: this.options.incremental ? (preview) => {
          this.paint(preview);
          this.emit('quorvane-preview', { level: preview.level, levels: preview.levels, width: preview.width, height: preview.height });
        } : undefined,
      });
    } catch (error) {
      if (error.name === 'AbortError') return;
      if (error instanceof PolicyError) this.fail(blockedByPolicy(POLICY_WASM));
      else if (error.code === Status.LIMIT) this.fail(Messages.notEnoughMemory);
      else if (error === download.log.error) this.fail(notLoaded(fileNameOf(this.url), TRANSFER_STOPPED));
      else this.fail(Messages.decodeFailed);
      return;
    }
    header.fileSize = download.log.length;
    const decompTime = (performance.now() - started) / 1000;
    this.picture = picture;
    this.paint(picture);
    const { width: windowWidth, height: windowHeight } = this.windowSize();
    this.stats = {
      decompTime,
      compressionRatio: header.fileSize ? header.pixelBytes / header.fileSize : 0,
      imageWidth: picture.width,
      imageHeight: picture.height,
      windowWidth,
      windowHeight,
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

  // The picture cannot be shown: the element's fallback content when it has some, else the message.
  fail(box) {
    if (this.fallback.length) {
      const nodes = this.fallback.flatMap((n) => (n.localName === 'noembed' ? noembedContent(n) : [n]));
      this.canvas.remove();
      this.wrapper.classList.add('quorvane-bare');
      this.wrapper.style.width = this.wrapper.style.height = '';
      this.wrapper.removeAttribute('role');
      this.wrapper.removeAttribute('aria-label');
      this.wrapper.removeAttribute('tabindex');
      this.wrapper.replaceChildren(...nodes);
      this.emit('quorvane-message', { ...box, fallback: true });
      return;
    }
    this.message(box);
  }

  // A message box as the plug-in's: a caption, the text and OK; in the window's box, or (dialog)
  // over the page as a modal dialog, as the information box, which is larger than most windows.
  message({ caption, text }, dialog = false) {
    const doc = this.doc;
    const box = doc.createElement('div');
    box.className = dialog ? 'quorvane-box quorvane-dialog' : 'quorvane-box';
    box.setAttribute('role', dialog ? 'dialog' : 'alert');
    const head = doc.createElement('div');
    head.className = 'quorvane-caption';
    head.textContent = caption;
    head.id = `quorvane-caption-${++captionIds}`;
    const body = doc.createElement('div');
    body.className = 'quorvane-text';
    body.textContent = text;
    const ok = doc.createElement('button');
    ok.type = 'button';
    ok.textContent = 'OK';
    box.append(head, body, ok);
    const close = () => {
      box.remove();
      if (dialog) this.wrapper.focus();
    };
    ok.addEventListener('click', close);
    if (dialog) {
      box.setAttribute('aria-modal', 'true');
      box.setAttribute('aria-labelledby', head.id);
      box.tabIndex = -1;
      // Modal: Escape closes it, Tab stays on its one button.
      box.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); }
        else if (e.key === 'Tab') { e.preventDefault(); ok.focus(); }
      });
      box.addEventListener('focusout', (e) => { if (box.isConnected && !box.contains(e.relatedTarget)) ok.focus(); });
    }
    this.wrapper.appendChild(box);
    if (dialog) ok.focus();
    else keepInView(box);
    this.emit('quorvane-message', { caption, text });
    return box;
  }

  closeMenu(refocus = false) {
    this.menu?.remove();
    this.menu = null;
    this.doc.removeEventListener('mousedown', this.menuCloser, true);
    if (refocus) this.wrapper.focus();
  }

  // The plug-in's menu at (x, y) in the window: "Image Info " and the browser's Save and Copy.
  openMenu(x, y) {
    this.closeMenu();
    const doc = this.doc;
    const menu = doc.createElement('div');
    menu.className = 'quorvane-menu';
    menu.setAttribute('role', 'menu');
    menu.style.left = `${x}px`;
    menu.style.top = `${y}px`;
    const items = [[MENU_IMAGE_INFO, () => this.showInfo()], [MENU_SAVE, () => this.save()], [MENU_COPY, () => this.copy()]]
      .map(([text, action]) => {
        const item = doc.createElement('button');
        item.type = 'button';
        item.setAttribute('role', 'menuitem');
        item.textContent = text;
        item.addEventListener('click', () => {
          this.closeMenu();
          action();
        });
        menu.appendChild(item);
        return item;
      });
    menu.addEventListener('contextmenu', (e) => e.preventDefault());
    menu.addEventListener('keydown', (e) => {
      const at = items.indexOf(doc.activeElement);
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); this.closeMenu(true); }
      else if (e.key === 'ArrowDown') { e.preventDefault(); items[(at + 1) % items.length].focus(); }
      else if (e.key === 'ArrowUp') { e.preventDefault(); items[(at + items.length - 1) % items.length].focus(); }
      else if (e.key === 'Tab') { e.preventDefault(); this.closeMenu(true); }
    });
    this.wrapper.appendChild(menu);
    this.menu = menu;
    items[0].focus();
    this.menuCloser = (e) => { if (!menu.contains(e.target)) this.closeMenu(); };
    doc.addEventListener('mousedown', this.menuCloser, true);
  }

  // The right button on a finished image opens the plug-in's menu; before that, or with Shift, the
  // browser's own (which has its Save and Copy for the canvas).
  onContextMenu(event) {
    if (!this.stats || event.shiftKey || event.target.closest('.quorvane-box, .quorvane-menu')) return;
    event.preventDefault();
    if (this.menu && performance.now() - this.menuOpenedByKey < 500) return;
    const rect = this.wrapper.getBoundingClientRect();
    const fromKeyboard = event.button !== 2 && event.clientX === 0 && event.clientY === 0;
    this.openMenu(fromKeyboard ? 4 : event.clientX - rect.left, fromKeyboard ? 4 : event.clientY - rect.top);
  }

  onKey(event) {
    if (event.target !== this.wrapper || !this.stats) return;
    if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
      event.preventDefault();
      this.menuOpenedByKey = performance.now();
      this.openMenu(4, 4);
    }
  }

  showInfo() {
    if (!this.stats) return this.message(Messages.notFinished);
    // The box reads the window afresh, as the module's reads the last paint.
    const { width, height } = this.windowSize();
    Object.assign(this.stats, { windowWidth: width, windowHeight: height });
    return this.message({ caption: INFO_CAPTION, text: infoText(this.stats) }, true);
  }

  // The picture at its own size as PNG.
  pictureBlob() {
    const { width, height, data } = this.picture;
    const canvas = this.doc.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d').putImageData(new ImageData(data, width, height), 0, 0);
    return new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  }

  async save() {
    const blob = await this.pictureBlob();
    const link = this.doc.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = fileNameOf(this.url).replace(/\.cod$/i, '') + '.png';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  async copy() {
    try {
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': this.pictureBlob() })]);
    } catch (error) {
      console.warn(`quorvane: the picture could not be copied (${error.message})`);
    }
  }
}
let captionIds = 0;

// A message box larger than its window is centred on it, but moved back into the page's view where
// the centring would put a part of it outside.
function keepInView(box) {
  const rect = box.getBoundingClientRect();
  const view = box.ownerDocument.defaultView;
  const width = view.innerWidth, left = rect.left + view.scrollX, top = rect.top + view.scrollY;
  let dx = 0, dy = 0;
  if (rect.right > width) dx = width - rect.right;
  if (left + dx < 0) dx = -left;
  if (top < 0) dy = -top;
  if (dx || dy) {
    const whole = (v) => (v > 0 ? Math.ceil(v) : Math.floor(v));
    box.style.left = `calc(50% + ${whole(dx)}px)`;
    box.style.top = `calc(50% + ${whole(dy)}px)`;
  }
}

// NOEMBED's content is text to a browser that knows EMBED: parsed here as the page's markup (inert:
// the parser runs no script).
function noembedContent(noembed) {
  const parsed = new DOMParser().parseFromString(`<body>${noembed.textContent}`, 'text/html');
  noembed.remove();
  return [...parsed.body.childNodes].map((n) => noembed.ownerDocument.importNode(n, true));
}

// ---- finding the elements -------------------------------------------------------------------

const handled = new WeakSet();

// An IMG the browser could not show, or an EMBED/OBJECT whose name says nothing: fetched when near
// the viewport, and taken over when the response's type or the bytes say COD.
function sniff(element, kind) {
  const check = async () => {
    if (!element.isConnected) return;
    const url = sourceOf(element);
    if (!url) return;
    const download = fetchOnce(url);
    const outcome = await download.response;
    if (!element.isConnected || outcome.failure) return;
    const head = await download.log.prefix(8).catch(() => null);
    if (!element.isConnected || !head) return;
    if (hasCodTag(head) || (kind === 'sniff' && isCodType(outcome.type))) new CodWindow(element, download);
  };
  if (kind === 'image') {
    if (element.complete) {
      if (element.naturalWidth === 0) whenNear(element, check);
    } else {
      element.addEventListener('error', () => whenNear(element, check), { once: true });
    }
  } else {
    whenNear(element, check);
  }
}

function take(element) {
  if (handled.has(element) || !element.isConnected) return;
  const kind = codCandidate(element);
  if (!kind) return;
  handled.add(element);
  if (kind === 'typed' || kind === 'named') new CodWindow(element);
  else sniff(element, kind);
}

// Takes over every COD element in or under root (the whole document by default).
export function replaceAll(root = document) {
  if (root.nodeType === 1 && root.matches(COD_SELECTOR)) take(root);
  for (const element of root.querySelectorAll?.(COD_SELECTOR) ?? []) take(element);
  for (const frame of root.querySelectorAll?.('iframe, frame') ?? []) watchFrame(frame);
  if (root.nodeType === 1 && root.matches('iframe, frame')) watchFrame(root);
}

// Windows under removed nodes: their decodes are cancelled.
function cancelUnder(node) {
  if (node.nodeType !== 1) return;
  for (const e of waiting) {
    if (!e.isConnected) {
      waiting.delete(e);
      nearObserver?.unobserve(e);
      // The page's own element is taken again if it comes back.
      if (!windows.has(e)) handled.delete(e);
    }
  }
  const all = node.matches('.quorvane-window') ? [node] : [];
  all.push(...node.querySelectorAll('.quorvane-window'));
  for (const wrapper of all) if (!wrapper.isConnected) windows.get(wrapper)?.cancel();
}

// A document is watched once, by whichever script of ours reached it first.
const WATCHED = Symbol.for('quorvane.watched');

function watch(doc) {
  if (doc[WATCHED]) return;
  doc[WATCHED] = true;
  configureFromMeta(doc);
  replaceAll(doc);
  new doc.defaultView.MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') {
        handled.delete(record.target);
        take(record.target);
      }
      for (const node of record.addedNodes) if (node.nodeType === 1) replaceAll(node);
      for (const node of record.removedNodes) cancelUnder(node);
    }
  }).observe(doc.documentElement, { childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'data', 'type'] });
}

// Same-origin frames are handled by this script as well (a cross-origin frame's document cannot be
// reached, and needs its own script).
function watchFrame(frame) {
  const attach = () => {
    let doc = null;
    try {
      doc = frame.contentDocument;
    } catch { /* cross-origin */ }
    if (!doc || !doc.documentElement) return;
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => watch(doc), { once: true });
    else watch(doc);
  };
  if (!handled.has(frame)) {
    handled.add(frame);
    frame.addEventListener('load', attach);
  }
  attach();
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => watch(document), { once: true });
  else watch(document);
}
