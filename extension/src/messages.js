// The messages the extension's parts send its background, and the checks each one passes before
// the background acts on it: it comes from this extension, from the kind of sender it belongs to
// (a content script in a tab, or one of the extension's own pages), and has exactly the fields of
// its kind, each of the right type and size. Anything else is dropped unanswered.
const MAX_URL = 8192;
const MAX_PARAMETERS = 64;
const MAX_TEXT = 512;
const MAX_SIDE = 32767;

const isText = (v, max = MAX_TEXT) => typeof v === 'string' && v.length <= max;
const isSide = (v) => Number.isInteger(v) && v >= 0 && v <= MAX_SIDE;

// A URL that a page element or a navigation may name for the extension to fetch.
export function fetchableUrl(value) {
  if (!isText(value, MAX_URL)) return null;
  try {
    const url = new URL(value);
    return ['http:', 'https:', 'file:'].includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

const fromContent = (sender) => Boolean(sender.tab && Number.isInteger(sender.tab.id) && sender.tab.id >= 0);
const fromPage = (sender, origin) => typeof sender.url === 'string' && sender.url.startsWith(origin);

// kind: [who may send it, the check of its fields (returns the message to act on, or null)]
const kinds = {
  settings: [fromContent, () => ({ type: 'settings' })],
  frame: [fromContent, (m) => {
    const url = fetchableUrl(m.url);
    if (!url || !m.box || !isSide(m.box.width) || !isSide(m.box.height)) return null;
    if (!Array.isArray(m.params) || m.params.length > MAX_PARAMETERS) return null;
    if (!m.params.every((p) => Array.isArray(p) && p.length === 2 && p.every((s) => s === null || isText(s)))) return null;
    let message = null;
    if (m.message != null) {
      if (!isText(m.message.caption) || !isText(m.message.text)) return null;
      message = { caption: m.message.caption, text: m.message.text };
    }
    return { type: 'frame', url, box: { width: m.box.width, height: m.box.height }, params: m.params, message };
  }],
  image: [fromContent, (m) => {
    const url = fetchableUrl(m.url);
    return url ? { type: 'image', url } : null;
  }],
  sniff: [fromContent, (m) => {
    const url = fetchableUrl(m.url);
    return url ? { type: 'sniff', url } : null;
  }],
  ticket: [fromPage, (m) => (isText(m.token, 64) ? { type: 'ticket', token: m.token } : null)],
  shown: [fromPage, (m) => {
    if (!isText(m.token, 64) || !['ready', 'message', 'note'].includes(m.outcome)) return null;
    if (m.text != null && !isText(m.text)) return null;
    return { type: 'shown', token: m.token, outcome: m.outcome, text: m.text ?? null };
  }],
  misfire: [fromPage, (m) => {
    const url = fetchableUrl(m.url);
    return url ? { type: 'misfire', url } : null;
  }],
};

// message as received, sender as the runtime gives it, self {id, origin} (the extension's id and
// the origin of its pages, e.g. "chrome-extension://ID/").
export function checkMessage(message, sender, self) {
  if (!message || typeof message !== 'object' || Array.isArray(message)) return null;
  if (!sender || sender.id !== self.id) return null;
  const kind = Object.hasOwn(kinds, message.type) ? kinds[message.type] : null;
  if (!kind) return null;
  const [allowed, check] = kind;
  // A content script's message comes from a tab; a page's never does unless it is a frame of the
  // extension inside a tab, which has the extension's own URL.
  if (!allowed(sender, self.origin)) return null;
  if (allowed === fromContent && fromPage(sender, self.origin)) return null;
  return check(message);
}
