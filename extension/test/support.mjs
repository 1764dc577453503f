// What the extension's browser tests share: servers on two localhost origins that answer from a
// table of routes (body, type, headers), and Debian's Chromium and Firefox ESR with the built
// extension loaded, through puppeteer-core.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, '../..');
export const built = path.resolve(top, process.env.QUORVANE_EXTENSION_BUILD || 'build-extension');

// routes: Map of path -> {body (Buffer or string), type (null: no Content-Type), headers}.
// Resolves to {url, port, requests: [{method, path}], close()}.
export function serve(routes) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const pathname = new URL(request.url, 'http://x').pathname;
    requests.push({ method: request.method, path: pathname });
    const route = routes.get(pathname);
    if (!route) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
      return;
    }
    request.resume();
    const headers = { 'cache-control': 'no-store', ...(route.headers || {}) };
    if (route.type !== null) headers['content-type'] = route.type ?? 'text/html; charset=utf-8';
    response.writeHead(200, headers);
    response.end(route.body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, port, requests, close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }) });
    });
  });
}

const asRoot = process.getuid?.() === 0;

export function scratch(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `quorvane-ext-${name}-`));
}

// Chromium with the unpacked Chromium package (from root), downloads going to the folder downloads;
// resolves to {browser, extensionId, profile}.
export async function launchChromium({ downloads = scratch('downloads'), root = built } = {}) {
  const { default: puppeteer } = await import('puppeteer-core');
  const profile = scratch('chromium');
  const args = ['--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (asRoot) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, pipe: true,
    enableExtensions: [path.join(root, 'chromium')], args, defaultViewport: { width: 1000, height: 800 },
  });
  const worker = await browser.waitForTarget((t) => t.type() === 'service_worker' && t.url().endsWith('/background.js'),
    { timeout: 20000 });
  const extensionId = new URL(worker.url()).host;
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  return { browser, extensionId, profile, origin: `chrome-extension://${extensionId}/` };
}

// Firefox ESR with the Firefox package installed over WebDriver BiDi.
export async function launchFirefox({ downloads = scratch('downloads') } = {}) {
  const { default: puppeteer } = await import('puppeteer-core');
  const profile = scratch('firefox');
  const browser = await puppeteer.launch({
    browser: 'firefox', executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr', headless: true,
    userDataDir: profile, defaultViewport: { width: 1000, height: 800 },
    extraPrefsFirefox: {
      'xpinstall.signatures.required': false, 'browser.download.dir': downloads, 'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true, 'browser.download.always_ask_before_handling_new_types': false,
    },
  });
  const extensionId = await browser.installExtension(path.join(built, 'firefox'));
  return { browser, extensionId, profile, origin: null };
}
