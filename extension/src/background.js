// The extension's background (Chromium's service worker, Firefox's background page): answers the
// content scripts and the extension's pages, decodes the <img> pictures, sends COD files opened on
// their own to the full-page viewer, and keeps what it did on each tab for the options page.
import { loadCodec, wasmFileName } from './codec.js';
import { chromiumMajor, redirectRules, RESPONSE_HEADERS_SINCE, takesOver } from './direct-links.js';
import { checkMessage } from './messages.js';
import { PLATFORM } from './platform.js';
import { hasCodTag, isCodType } from './markup.js';
import { encodePng } from './png.js';
import { preRead } from './window.js';

const api = globalThis.browser ?? globalThis.chrome;
const self_ = { id: api.runtime.id, origin: api.runtime.getURL('') };
const VIEWER = api.runtime.getURL('viewer.html');
const MAX_FILE = 64 << 20;  // bytes of one file fetched for an <img>

// --- settings (storage.local): sites switched off, incremental display -------------------------

async function settings() {
  const { disabledSites = [], incremental = 'page' } = await api.storage.local.get(['disabledSites', 'incremental']);
  return { disabledSites, incremental };
}

function siteOf(url) {
  try {
    const u = new URL(url);
    return u.protocol === 'file:' ? 'file://' : u.origin;
  } catch {
    return null;
  }
}

// --- what was done on each tab (storage.session, so that it outlives the service worker) --------

// Changes of one stored value, one after another: the messages of a page's elements arrive
// together, and a read-change-write of each must not lose another's.
const queues = new Map();
function change(key, empty, update) {
  const next = (queues.get(key) ?? Promise.resolve()).then(async () => {
    const { [key]: value = empty() } = await api.storage.session.get(key);
    const result = update(value);
    await api.storage.session.set({ [key]: value });
    return result;
  });
  const settled = next.catch(() => {});
  queues.set(key, settled);
  settled.then(() => { if (queues.get(key) === settled) queues.delete(key); });
  return next;
}

function record(tabId, update) {
  return change(`tab:${tabId}`, () => ({ pictures: 0, images: 0, shown: 0, messages: [] }), (r) => {
    update(r);
    r.messages = r.messages.slice(-20);
  });
}

// A tab's record and its frames' tickets go with the page they were made for.
const forget = (tabId) => api.storage.session.remove([`tab:${tabId}`, `tickets:${tabId}`]);
api.tabs.onRemoved.addListener(forget);
api.webNavigation.onCommitted.addListener(({ tabId, frameId }) => {
  if (frameId === 0) forget(tabId);
});

// --- tickets: what a viewer frame shows, handed out to the content script that made it ---------

function newToken() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

async function frameTicket(message, sender) {
  const token = newToken();
  const { incremental } = await settings();
  const ticket = { url: message.url, box: message.box, params: message.params, incremental, frameId: sender.frameId ?? 0 };
  await change(`tickets:${sender.tab.id}`, () => ({}), (tickets) => { tickets[token] = ticket; });
  await record(sender.tab.id, (r) => { r.pictures += 1; });
  return { token };
}

// Only a frame in the tab the ticket was made for reads it.
async function readTicket(token, sender) {
  if (!sender.tab) return null;
  const key = `tickets:${sender.tab.id}`;
  const { [key]: tickets = {} } = await api.storage.session.get(key);
  return Object.hasOwn(tickets, token) ? { ...tickets[token], tabId: sender.tab.id } : null;
}

// --- <img> pictures -------------------------------------------------------------------------

let wasm = null;  // the build's bytes; a fresh decoder for each picture gives its memory back

function base64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

async function readLimited(response) {
  const declared = Number(response.headers.get('content-length'));
  if (declared > MAX_FILE) return null;
  const bytes = new Uint8Array(await response.arrayBuffer());
  return bytes.length > MAX_FILE ? null : bytes;
}

async function decodeImage({ url }, sender) {
  let bytes;
  try {
    const response = await fetch(url, { credentials: 'include' });
    if (!response.ok) return { notCod: true };
    bytes = await readLimited(response);
  } catch {
    return { notCod: true };
  }
  if (!bytes || !hasCodTag(bytes)) return { notCod: true };
  try {
    if (!preRead(bytes)) throw new Error('not valid');
    wasm ??= fetch(new URL(wasmFileName(), import.meta.url)).then((r) => r.arrayBuffer());
    const codec = await loadCodec(await wasm);
    const picture = codec.decode(bytes);
    const png = await encodePng(picture);
    await record(sender.tab.id, (r) => { r.images += 1; r.shown += 1; });
    return { dataUrl: `data:image/png;base64,${base64(png)}`, width: picture.width, height: picture.height };
  } catch (error) {
    await record(sender.tab.id, (r) => { r.images += 1; r.messages.push(`${url}: ${error.message}`); });
    return { failed: true };
  }
}

// An element whose name says nothing: COD when the response says so or its first bytes do.
async function sniff({ url }) {
  try {
    const response = await fetch(url, { credentials: 'include' });
    if (!response.ok) return { cod: false };
    if (isCodType(response.headers.get('content-type'))) {
      response.body?.cancel();
      return { cod: true };
    }
    const reader = response.body.getReader();
    let head = new Uint8Array(0);
    while (head.length < 8) {
      const { done, value } = await reader.read();
      if (done) break;
      head = Uint8Array.from([...head, ...value.subarray(0, 8)]);
    }
    reader.cancel();
    return { cod: hasCodTag(head) };
  } catch {
    return { cod: false };
  }
}

// --- messages ------------------------------------------------------------------------------

const handlers = {
  settings: async (m, sender) => {
    const { disabledSites, incremental } = await settings();
    const site = siteOf(sender.tab?.url || sender.url);
    return { enabled: !disabledSites.includes(site), incremental };
  },
  frame: frameTicket,
  ticket: (m, sender) => readTicket(m.token, sender),
  image: decodeImage,
  sniff,
  shown: async (m, sender) => {
    if (!sender.tab) return null;
    await record(sender.tab.id, (r) => {
      if (m.outcome === 'ready') r.shown += 1;
      else r.messages.push(m.text);
    });
    // A file that cannot be shown: the page's element may have content of its own to show instead.
    const ticket = m.outcome === 'message' ? await readTicket(m.token, sender) : null;
    if (ticket) api.tabs.sendMessage(ticket.tabId, { type: 'failed', token: m.token }, { frameId: ticket.frameId }).catch(() => {});
    return null;
  },
  misfire: async () => {
    // The viewer was opened for a page that is no COD file: this browser does not honour the
    // response-header condition, so the rules that rely on it go, until the browser restarts (a
    // page that opens the viewer for such a URL itself costs no more than that).
    await api.storage.session.set({ responseHeadersIgnored: true });
    await setUpRedirects();
    return { ok: true };
  },
};

api.runtime.onMessage.addListener((message, sender, sendResponse) => {
  const checked = checkMessage(message, sender, self_);
  if (!checked) return false;
  handlers[checked.type](checked, sender).then(sendResponse, () => sendResponse(null));
  return true;
});

// --- COD files opened on their own ----------------------------------------------------------

async function setUpRedirects() {
  const rules = api.declarativeNetRequest;
  const { responseHeadersIgnored = false } = await api.storage.session.get('responseHeadersIgnored');
  const honoured = chromiumMajor(navigator.userAgent) >= RESPONSE_HEADERS_SINCE && !responseHeadersIgnored;
  // The rules that take any URL by its response's headers only where those headers are matched.
  const wanted = redirectRules(VIEWER, { anyUrl: honoured });
  const existing = (await rules.getDynamicRules()).map((r) => r.id);
  await rules.updateDynamicRules({ removeRuleIds: existing, addRules: wanted });
  // A browser that dropped the condition while it stored the rule would take every page.
  const kept = await rules.getDynamicRules();
  const dropped = kept.filter((r) => !r.condition.responseHeaders && !r.condition.excludedResponseHeaders).map((r) => r.id);
  if (dropped.length) await rules.updateDynamicRules({ removeRuleIds: dropped });
}

if (PLATFORM === 'chromium') {
  setUpRedirects();
} else {
  api.webRequest.onHeadersReceived.addListener((details) => {
    if (details.tabId < 0) return undefined;
    const header = (name) => details.responseHeaders.find((h) => h.name.toLowerCase() === name)?.value ?? null;
    if (!takesOver({ url: details.url, method: details.method, type: header('content-type'),
      disposition: header('content-disposition') })) return undefined;
    return { redirectUrl: `${VIEWER}?src=${encodeURIComponent(details.url)}` };
  }, { urls: ['<all_urls>'], types: ['main_frame', 'sub_frame'] }, ['blocking', 'responseHeaders']);
}

// Local files: no request rule sees them; the navigation does.
api.webNavigation.onBeforeNavigate.addListener(({ tabId, frameId, url }) => {
  if (frameId === 0 && /\.cod$/i.test(new URL(url).pathname)) api.tabs.update(tabId, { url: `${VIEWER}?src=${url}` });
}, { url: [{ schemes: ['file'] }] });

// --- the link menu ----------------------------------------------------------------------------

const MENU_ID = 'open-in-cod-viewer';
api.runtime.onInstalled.addListener(() => {
  api.contextMenus.create({
    id: MENU_ID, title: 'Open in COD viewer', contexts: ['link'],
    targetUrlPatterns: ['*://*/*.cod', '*://*/*.COD', '*://*/*.cod?*', '*://*/*.COD?*', 'file:///*.cod', 'file:///*.COD'],
  });
});
api.contextMenus.onClicked.addListener((info, tab) => {
  if (info.menuItemId !== MENU_ID || !/^(https?|file):/i.test(info.linkUrl || '')) return;
  api.tabs.create({ url: `${VIEWER}?src=${info.linkUrl}`, ...(tab ? { index: tab.index + 1, openerTabId: tab.id } : {}) });
});
