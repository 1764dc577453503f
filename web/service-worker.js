// A service worker that turns COD responses (type image/zyn-cod, or bytes that begin with the COD
// tag) into PNG for images and CSS backgrounds, so that pages show COD files unchanged. Register it
// as a module from a page in its folder:
//   navigator.serviceWorker.register('service-worker.js', { type: 'module' });
import { loadCodec } from './codec.js';
import { encodePng } from './png.js';

const codec = loadCodec();

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

async function convert(request) {
  const response = await fetch(request);
  if (!response.ok) return response;
  const type = (response.headers.get('content-type') || '').toLowerCase();
  // Images of the types browsers know pass untouched and unread.
  if (type.startsWith('image/') && !type.startsWith('image/zyn-cod')) return response;
  const bytes = new Uint8Array(await response.clone().arrayBuffer());
  const tagged = bytes.length >= 4 && bytes[0] === 0x5a && bytes[1] === 0x59 && bytes[2] === 0x4e && bytes[3] === 0x32;
  if (!tagged && !type.startsWith('image/zyn-cod')) return response;
  try {
    const png = await encodePng((await codec).decode(bytes));
    return new Response(png, { status: 200, headers: { 'content-type': 'image/png', 'cache-control': 'no-store' } });
  } catch {
    // Not decodable: the browser shows a broken image, as for any damaged file.
    return new Response(bytes, { status: 415, headers: { 'content-type': 'image/zyn-cod' } });
  }
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || request.destination !== 'image') return;
  event.respondWith(convert(request));
});
