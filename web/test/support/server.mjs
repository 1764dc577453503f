// A static server on 127.0.0.1 for the browser tests and the benchmark: web/ at /, and a scratch
// folder of fixtures (pages and COD files the tests write) at /fixtures/. options.routes maps a path
// to {file, type, hold} (a file served under another path or type; hold: {at, release}, the bytes
// from `at` on sent once the promise release resolves); options.headers(pathname) adds
// response headers (a Content Security Policy, CORS). Two servers are two origins.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm',
  '.cod': 'image/zyn-cod', '.png': 'image/png', '.css': 'text/css', '.json': 'application/json',
};

// Resolves to {url, close(), requests: Map of path -> count}.
export function serve(webRoot, fixtures, { routes = {}, headers = () => ({}) } = {}) {
  const requests = new Map();
  const server = http.createServer((request, response) => {
    const pathname = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    requests.set(pathname, (requests.get(pathname) || 0) + 1);
    const [root, rest] = pathname.startsWith('/fixtures/') ? [fixtures, pathname.slice(10)] : [webRoot, pathname.slice(1)];
    const route = routes[pathname];
    const file = route ? route.file : path.resolve(root, rest || 'index.html');
    const extra = headers(pathname);
    if (!route && (!file.startsWith(path.resolve(root)) || !fs.existsSync(file) || !fs.statSync(file).isFile())) {
      response.writeHead(404, { 'content-type': 'text/plain', ...extra });
      response.end('not found');
      return;
    }
    const type = route?.type || types[path.extname(file)] || 'application/octet-stream';
    // Sizes and byte ranges, which web-archive replay reads its WARC files with.
    const size = fs.statSync(file).size;
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range || '');
    const common = { 'content-type': type, 'cache-control': 'no-store', 'accept-ranges': 'bytes', ...extra };
    if (route?.hold) {
      // The first hold.at bytes now, the rest once hold.release resolves: a transfer under way.
      const data = fs.readFileSync(file);
      response.writeHead(200, { ...common, 'content-length': size });
      response.write(data.subarray(0, route.hold.at));
      route.hold.release.then(() => response.end(data.subarray(route.hold.at)));
      return;
    }
    if (range && (range[1] || range[2])) {
      const start = range[1] ? Number(range[1]) : Math.max(0, size - Number(range[2]));
      const end = range[1] && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      response.writeHead(206, { ...common, 'content-range': `bytes ${start}-${end}/${size}`, 'content-length': end - start + 1 });
      if (request.method === 'HEAD') return response.end();
      fs.createReadStream(file, { start, end }).pipe(response);
      return;
    }
    response.writeHead(200, { ...common, 'content-length': size });
    if (request.method === 'HEAD') return response.end();
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, requests, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// Debian's chromium through puppeteer-core (no browser download).
export async function launchChromium() {
  const { default: puppeteer } = await import('puppeteer-core');
  const args = ['--disable-gpu', '--disable-dev-shm-usage'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args });
}
