// Which responses are COD files opened on their own (a link followed, an address typed, a file
// dropped on the tab): the full-page viewer takes them over, as the module took a full-page
// instance. The same answer in two forms: takesOver() for a listener that sees the response
// (Firefox's blocking onHeadersReceived) and redirectRules() for declarativeNetRequest (Chromium).
export const COD_TYPE = 'image/zyn-cod';
const OCTET_TYPES = ['application/octet-stream', 'binary/octet-stream'];

function mediaType(value) {
  return String(value ?? '').split(';')[0].trim().toLowerCase();
}

// The URL's path ends in .cod (any letter case); query and fragment do not count.
export function codPath(url) {
  try {
    return /\.cod$/i.test(new URL(url).pathname);
  } catch {
    return false;
  }
}

// A Content-Disposition whose file name (filename or filename*) ends in .cod.
export function dispositionNamesCod(value) {
  for (const m of String(value ?? '').matchAll(/filename\*?\s*=\s*(?:[\w!#$%&+^`{}~-]*'[^']*')?("?)([^";]*)\1/gi)) {
    let name = m[2].trim();
    try {
      name = decodeURIComponent(name);
    } catch { /* a plain name */ }
    if (/\.cod$/i.test(name)) return true;
  }
  return false;
}

// request: {url, method, type (Content-Type or null when there is none), disposition}. Only GET
// navigations are taken: a POST's response cannot be fetched again by the viewer.
export function takesOver({ url, method, type = null, disposition = null }) {
  if (String(method).toUpperCase() !== 'GET') return false;
  if (!/^(https?|file):/i.test(url)) return false;
  if (mediaType(type) === COD_TYPE) return true;
  if (disposition != null && dispositionNamesCod(disposition)) return true;
  return codPath(url) && (type == null || mediaType(type) === '' || OCTET_TYPES.includes(mediaType(type)));
}

// Header values as declarativeNetRequest matches them (whole value, case-insensitive, * any run).
const withParameters = (types) => types.flatMap((t) => [t, `${t};*`, `${t} ;*`]);
const COD_URL = '^([^?#]*\\.[cC][oO][dD](?:[?#].*)?)$';
const ANY_URL = '^(.+)$';

// The same takeover as declarativeNetRequest rules, each redirecting to viewerUrl + the URL as it
// was requested (the viewer reads everything after "?src="). Without anyUrl, only the rules for
// .cod URLs, which take nothing else even where their header condition is not honoured.
export function redirectRules(viewerUrl, { anyUrl = true } = {}) {
  const action = { type: 'redirect', redirect: { regexSubstitution: `${viewerUrl}?src=\\1` } };
  const base = { resourceTypes: ['main_frame', 'sub_frame'], requestMethods: ['get'], isUrlFilterCaseSensitive: false };
  const conditions = [
    { ...base, regexFilter: ANY_URL, responseHeaders: [{ header: 'content-type', values: withParameters([COD_TYPE]) }] },
    { ...base, regexFilter: ANY_URL, responseHeaders: [{ header: 'content-disposition',
      values: ['*filename*.cod', '*filename*.cod"*', '*filename*.cod;*', '*filename*.cod *'] }] },
    { ...base, regexFilter: COD_URL, responseHeaders: [{ header: 'content-type', values: withParameters(OCTET_TYPES) }] },
    { ...base, regexFilter: COD_URL, excludedResponseHeaders: [{ header: 'content-type' }] },
  ];
  return conditions.map((condition, i) => ({ id: i + 1, priority: 1, action, condition }))
    .filter((rule) => anyUrl || rule.condition.regexFilter === COD_URL);
}

// Chromium versions before 128 accept the responseHeaders condition and ignore it, so that the
// first two rules would take every page: they are only set where it is honoured.
export const RESPONSE_HEADERS_SINCE = 128;

export function chromiumMajor(userAgent) {
  const m = /Chrom(?:e|ium)\/(\d+)/.exec(String(userAgent ?? ''));
  return m ? Number(m[1]) : 0;
}

// The URL the viewer was opened for: everything after "?src=", as the rule wrote it or encoded.
export function viewerSource(href) {
  const at = href.indexOf('?src=');
  if (at < 0) return null;
  let source = href.slice(at + 5);
  if (!/^[a-z][a-z0-9+.-]*:/i.test(source)) {
    try {
      source = decodeURIComponent(source);
    } catch {
      return null;
    }
  }
  return /^(https?|file):/i.test(source) ? source : null;
}
