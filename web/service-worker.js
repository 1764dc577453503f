// A service worker that turns COD responses (type image/zyn-cod, or bytes that begin with the COD
// tag) into PNG for images and CSS backgrounds, so that pages show COD files unchanged.
//
// Placement: a service worker controls only the pages under its own folder. Serve this file (with
// codec.js, png.js and the .wasm files beside it) from the site's root, or send the response header
// "Service-Worker-Allowed: /" with it, and register it with that scope from a page:
//   navigator.serviceWorker.register('/service-worker.js', { type: 'module', scope: '/' });
//
// It never holds up what it does not convert: requests that are not images, and images whose names
// say PNG, JPEG, GIF, WebP, AVIF, SVG, ICO or BMP, go straight to the network through the browser's
// static routes, without waking the worker; a picture it has converted is kept in the cache
// "quorvane-converted" (by URL and ETag, Last-Modified or length) and answered from there the next
// time, without decoding it again.
import { loadCodec } from './codec.js';
import { encodePng } from './png.js';

const CACHE = 'quorvane-converted';
const KNOWN_IMAGES = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif', 'svg', 'ico', 'bmp'];
let codec = null;
let seen = 0;  // fetch events this worker handled (asked for by the tests)

function bypassRoutes() {
  const rules = [{ condition: { not: { requestDestination: 'image' } }, source: 'network' }];
  if (typeof URLPattern === 'function') {
    for (const ext of KNOWN_IMAGES) {
      for (const name of [ext, ext.toUpperCase()]) rules.push({ condition: { urlPattern: new URLPattern({ pathname: `*.${name}` }) }, source: 'network' });
    }
  }
  return rules;
}

self.addEventListener('install', (event) => {
  // Browsers without static routes (or without some of their conditions) send every request
  // through the fetch handler below, which lets the other ones pass.
  if (typeof event.addRoutes === 'function') {
    event.waitUntil(Promise.allSettled(bypassRoutes().map((rule) => event.addRoutes(rule))));
  }
  self.skipWaiting();
});
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('message', (event) => {
  if (event.data === 'quorvane-seen') event.source?.postMessage({ seen });
});

const tagged = (b) => b.length >= 8 && b[0] === 0x5a && b[1] === 0x59 && b[2] === 0x4e && b[3] === 0x32 &&
  b[5] >= 0x33 && b[5] <= 0x35 && b[7] === 0x5a;

// The cache's key of a response: its URL and what says which version of the file it is.
function keyOf(request, response) {
  const h = response.headers;
  const version = h.get('etag') || h.get('last-modified') || h.get('content-length') || '';
  return `${request.url}#quorvane=${encodeURIComponent(version)}`;
}

async function convert(request) {
  const response = await fetch(request);
  if (!response.ok || response.type === 'opaque') return response;
  const cache = await caches.open(CACHE).catch(() => null);
  const key = keyOf(request, response);
  const kept = await cache?.match(key);
  if (kept) return kept;
  const type = (response.headers.get('content-type') || '').toLowerCase();
  // Images of the types browsers know pass untouched and unread.
  if (type.startsWith('image/') && !type.startsWith('image/zyn-cod')) return response;
  const bytes = new Uint8Array(await response.clone().arrayBuffer());
  if (!tagged(bytes) && !type.startsWith('image/zyn-cod')) return response;
  try {
    codec ??= loadCodec();
    const png = await encodePng((await codec).decode(bytes));
    const converted = new Response(png, { status: 200, headers: { 'content-type': 'image/png' } });
    await cache?.put(key, converted.clone()).catch(() => {});
    return converted;
  } catch {
    // Not decodable: the browser shows a broken image, as for any damaged file.
    return new Response(bytes, { status: 415, headers: { 'content-type': 'image/zyn-cod' } });
  }
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || request.destination !== 'image') return;
  const path = new URL(request.url).pathname.toLowerCase();
  if (KNOWN_IMAGES.some((ext) => path.endsWith(`.${ext}`))) return;
  ++seen;
  event.respondWith(convert(request));
});
