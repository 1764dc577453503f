// The content script, in every frame of every page: finds the COD pictures the drop-in script
// would find and shows them without changing anything else. An <embed> or <object> becomes the
// extension's viewer frame, of the element's box, which fetches and shows the file as the module's
// window did; an <img> keeps its element and gets the decoded picture from the background as a
// PNG. A page or an element with data-quorvane-optout is left alone. On a page without COD
// pictures its whole work is one query of the document and one listener for failed images.
import { boxOf, carryAttributes, isHidden, isMarkedImage, isPluginElement, parameterPairs, sourceUrl } from './elements.js';

const api = globalThis.browser ?? globalThis.chrome;
const taken = new WeakMap();  // element -> the URL it was taken for
let settings = null;

function askSettings() {
  settings ??= api.runtime.sendMessage({ type: 'settings' }).then((s) => s ?? { enabled: false }, () => ({ enabled: false }));
  return settings;
}

const optedOut = (element) => element.closest('[data-quorvane-optout]') !== null;

function viewerFrame(element, box) {
  const frame = document.createElement('iframe');
  carryAttributes(element, frame);
  frame.width = String(box.width);
  frame.height = String(box.height);
  frame.style.width = `${box.width}px`;
  frame.style.height = `${box.height}px`;
  if (!frame.style.border) frame.style.border = '0';
  frame.style.padding = '0';
  frame.setAttribute('scrolling', 'no');
  if (!frame.title) frame.title = element.getAttribute('alt') || 'COD image';
  return frame;
}

// An <embed> or <object>: its box is measured before it goes, and the frame is put in its place
// at once; the frame learns what to show from the background (never from the page).
async function takePluginElement(element, url) {
  const box = boxOf(element);
  const params = parameterPairs(element).slice(0, 64).map(([n, v]) => [n?.slice(0, 512) ?? null, v?.slice(0, 512) ?? null]);
  if (!(await askSettings()).enabled || !element.isConnected) return;
  const frame = viewerFrame(element, box);
  element.replaceWith(frame);
  const answer = await api.runtime.sendMessage({ type: 'frame', url, box, params });
  if (answer?.token) frame.src = `${api.runtime.getURL('frame.html')}#${answer.token}`;
}

// An <img>: the picture as a PNG in the same element; a file that is COD but cannot be shown gets
// the viewer frame, which shows the module's message.
async function takeImage(img, url) {
  if (!(await askSettings()).enabled) return;
  const answer = await api.runtime.sendMessage({ type: 'image', url });
  if (!answer || !img.isConnected || taken.get(img) !== url) return;
  if (answer.dataUrl) {
    img.removeAttribute('srcset');
    img.src = answer.dataUrl;
    taken.set(img, img.src);
  } else if (answer.failed) {
    takePluginElement(img, url);
  }
}

function take(element, imageFailed = false) {
  if (!element.isConnected || isHidden(element)) return;
  const name = element.localName;
  const plugin = name === 'embed' || name === 'object';
  if (plugin ? !isPluginElement(element) : !(imageFailed || isMarkedImage(element))) return;
  const url = sourceUrl(element);
  if (!url || url.startsWith('data:') || taken.get(element) === url) return;
  // An <embed> inside an <object> that is itself a COD picture goes with it.
  const outer = element.parentElement?.closest('object');
  if (outer && isPluginElement(outer)) return;
  if (optedOut(element)) return;
  taken.set(element, url);
  if (plugin) takePluginElement(element, url);
  else takeImage(element, url);
}

function scan(root) {
  if (root.localName === 'embed' || root.localName === 'object' || root.localName === 'img') take(root);
  for (const element of root.querySelectorAll('embed, object, img')) {
    if (element.localName !== 'img') take(element);
    else if (element.complete && element.naturalWidth === 0 && (element.currentSrc || element.src)) take(element, true);
    else take(element);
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
