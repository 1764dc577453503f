// The content script, in every frame of every page: finds the COD pictures the drop-in script
// would find and shows them without changing anything else. An <embed> or <object> becomes the
// extension's viewer frame, of the element's box, which fetches and shows the file as the module's
// window did; an <img> keeps its element and gets the decoded picture from the background as a
// PNG. A page or an element with data-quorvane-optout is left alone. On a page without COD
// pictures its whole work is one query of the document and one listener for failed images.
import {
  carryTo, codCandidate, COD_SELECTOR, fallbackOf, frameBox, imageSize, isHidden, parameterPairs, sourceOf,
} from './elements.js';

const api = globalThis.browser ?? globalThis.chrome;
const taken = new WeakMap();  // element -> the URL it was taken for
const fallbacks = new Map();  // ticket -> {frame, nodes}: an OBJECT's content, shown if its file cannot be
let settings = null;

function askSettings() {
  settings ??= api.runtime.sendMessage({ type: 'settings' }).then((s) => s ?? { enabled: false }, () => ({ enabled: false }));
  return settings;
}

const optedOut = (element) => element.closest('[data-quorvane-optout]') !== null;

function viewerFrame(element, box) {
  const frame = document.createElement('iframe');
  frame.style.border = '0';
  carryTo(element, frame);
  frame.width = String(box.width);
  frame.height = String(box.height);
  frame.style.width = `${box.width}px`;
  frame.style.height = `${box.height}px`;
  frame.style.padding = '0';
  frame.setAttribute('scrolling', 'no');
  return frame;
}

// An <embed> or <object>: its box is measured before it goes, and the frame is put in its place
// at once; the frame learns what to show from the background (never from the page).
async function takePluginElement(element, url) {
  const box = frameBox(element);
  const fallback = element.localName === 'object' ? fallbackOf(element) : [];
  const params = parameterPairs(element).slice(0, 64).map(([n, v]) => [n?.slice(0, 512) ?? null, v?.slice(0, 512) ?? null]);
  if (!(await askSettings()).enabled || !element.isConnected) return;
  const frame = viewerFrame(element, box);
  element.replaceWith(frame);
  const answer = await api.runtime.sendMessage({ type: 'frame', url, box, params });
  if (!answer?.token) return;
  if (fallback.length) fallbacks.set(answer.token, { frame, nodes: fallback });
  frame.src = `${api.runtime.getURL('frame.html')}#${answer.token}`;
}

// The background says when a frame's file could not be shown.
api.runtime.onMessage.addListener((message, sender) => {
  if (sender.id !== api.runtime.id || message?.type !== 'failed' || typeof message.token !== 'string') return;
  const entry = fallbacks.get(message.token);
  fallbacks.delete(message.token);
  if (entry?.frame.isConnected) entry.frame.replaceWith(...entry.nodes);
});

// An <img>: the picture as a PNG in the same element; a file that is COD but cannot be shown gets
// the viewer frame, which shows the module's message.
async function takeImage(img, url) {
  if (!(await askSettings()).enabled) return;
  const answer = await api.runtime.sendMessage({ type: 'image', url });
  if (!answer || !img.isConnected || taken.get(img) !== url) return;
  if (answer.dataUrl) {
    const size = imageSize(img, answer.width, answer.height);
    if (size) Object.assign(img.style, { width: `${size.width}px`, height: `${size.height}px` });
    img.removeAttribute('srcset');
    img.src = answer.dataUrl;
    taken.set(img, img.src);
  } else if (answer.failed) {
    takePluginElement(img, url);
  }
}

// An element whose name says nothing (an EMBED or OBJECT without TYPE, an IMG the browser could
// not show): the background looks at the response's type and first bytes.
async function sniff(element, url) {
  if (!(await askSettings()).enabled) return;
  const answer = await api.runtime.sendMessage({ type: 'sniff', url });
  if (answer?.cod && element.isConnected && taken.get(element) === url) takePluginElement(element, url);
}

function take(element, imageFailed = false) {
  if (!element.isConnected || isHidden(element)) return;
  const kind = codCandidate(element);
  if (!kind || (kind === 'image' && !imageFailed)) return;
  const url = sourceOf(element);
  if (!url || url.startsWith('data:') || taken.get(element) === url) return;
  if (optedOut(element)) return;
  taken.set(element, url);
  if (element.localName === 'img') takeImage(element, url);
  else if (kind === 'sniff') sniff(element, url);
  else takePluginElement(element, url);
}

function scan(root) {
  if (root.nodeType === 1 && root.matches(COD_SELECTOR)) take(root);
  for (const element of root.querySelectorAll(COD_SELECTOR)) {
    if (element.localName === 'img') {
      // Most of a page's images: shown already (not COD), or broken (perhaps COD), or still loading,
      // when only a TYPE or a .cod name can make them ours before their error event does.
      if (element.complete) {
        // (A lazy image not yet requested may count as complete: its error event will come.)
        if (element.naturalWidth === 0 && element.loading !== 'lazy' && (element.currentSrc || element.src)) take(element, true);
        continue;
      }
      if (!element.hasAttribute('type') && !/\.cod/i.test(element.getAttribute('src') || '')) continue;
    }
    take(element);
  }
}

function start() {
  // Images the browser cannot show (COD bytes under any name or type) fail; error events do not
  // bubble, but they pass the document on their way down.
  document.addEventListener('error', (event) => {
    if (event.target?.localName === 'img') take(event.target, true);
  }, true);
  scan(document);
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') take(record.target);
      for (const node of record.addedNodes) if (node.nodeType === 1) scan(node);
    }
  }).observe(document.documentElement, { childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'data', 'type'] });
}

if (document.documentElement && !document.documentElement.hasAttribute('data-quorvane-optout')) start();
