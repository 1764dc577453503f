// The drop-in as sites deploy it, in headless Chromium: under a strict Content Security Policy (the
// lines the README gives, and one without WebAssembly, which gets a message that says what to
// add), with files on another origin with and without CORS, and loaded itself from another origin
// (a CDN), where it still decodes in a worker. Two servers on two ports are the two origins.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { moduleWindow, samples, scratch, web } from '../support/native.mjs';
import { launchChromium, serve } from '../support/server.mjs';

const chelsea = samples.find((s) => s.includes('chelsea'));
const STRICT = "default-src 'self'; script-src 'self'; style-src 'self'; worker-src 'self'; img-src 'self'";
const README_CSP = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; worker-src 'self' blob:; img-src 'self'";

const NO_WORKERS = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'none'";

let fixtures, browser, strict, allowed, noWorkers, home, cdn;

// Opens url and waits until every id has ended in a picture or a message; resolves to the page and
// what it saw: events by id, and the policy's violations.
async function open(url, ids, prepare = () => {}) {
  const page = await browser.newPage();
  prepare(page);
  const seen = [];
  await page.exposeFunction('quorvaneSeen', (e) => seen.push(e));
  await page.evaluateOnNewDocument(() => {
    for (const type of ['quorvane-ready', 'quorvane-message']) {
      document.addEventListener(type, (e) => window.quorvaneSeen({ type, id: e.target.parentElement?.id, detail: e.detail }), true);
    }
    document.addEventListener('securitypolicyviolation', (e) => window.quorvaneSeen({ type: 'violation', directive: e.violatedDirective }));
  });
  await page.goto(url);
  for (let i = 0; i < 600 && !ids.every((id) => seen.some((s) => s.id === id)); ++i) await new Promise((r) => setTimeout(r, 50));
  return { page, seen };
}

async function canvasPixels(page, id) {
  return page.evaluate((id) => {
    const canvas = document.querySelector(`#${id} > canvas`);
    return { width: canvas.width, height: canvas.height, data: Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data) };
  }, id);
}

function assertModuleWindow(shown, name) {
  const native = moduleWindow(chelsea, { width: shown.width, height: shown.height });
  assert.equal(shown.data.findIndex((v, i) => v !== native.window.data[i]), -1, `${name}: pixels differ`);
}

describe('deployment in Chromium', () => {
  before(async () => {
    fixtures = scratch('deploy');
    fs.copyFileSync(chelsea, path.join(fixtures, 'c.cod'));
    fs.mkdirSync(path.join(fixtures, 'nocors'));
    fs.copyFileSync(chelsea, path.join(fixtures, 'nocors/c.cod'));
    const page = (body, script = '/quorvane.js') => `<!doctype html><meta charset="utf-8"><title>site</title>
<script type="module" src="${script}"></script>\n${body}`;
    fs.writeFileSync(path.join(fixtures, 'csp.html'), page('<embed id="pic" type="image/zyn-cod" src="c.cod" width="120" height="80">'));
    strict = await serve(web, fixtures, { headers: () => ({ 'content-security-policy': STRICT }) });
    allowed = await serve(web, fixtures, { headers: () => ({ 'content-security-policy': README_CSP }) });
    noWorkers = await serve(web, fixtures, { headers: () => ({ 'content-security-policy': NO_WORKERS }) });
    // The CDN: everything with CORS except nocors/.
    cdn = await serve(web, fixtures, { headers: (p) => (p.startsWith('/fixtures/nocors/') ? {} : { 'access-control-allow-origin': '*' }) });
    fs.writeFileSync(path.join(fixtures, 'remote.html'), page(`
<embed id="noCors" type="image/zyn-cod" src="${cdn.url}fixtures/nocors/c.cod" width="120" height="80">
<img id="noCorsImg" src="${cdn.url}fixtures/nocors/c.cod" width="120" height="80">
<embed id="withCors" type="image/zyn-cod" src="${cdn.url}fixtures/c.cod" width="120" height="80">
<embed id="missing" type="image/zyn-cod" src="gone.cod" width="120" height="80">`));
    fs.writeFileSync(path.join(fixtures, 'cdn.html'), page('<embed id="pic" type="image/zyn-cod" src="c.cod" width="200" height="100">', `${cdn.url}quorvane.js`));
    home = await serve(web, fixtures);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    for (const s of [strict, allowed, noWorkers, home, cdn]) await s?.close();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  test('under the README\'s policy the picture shows, styled, with no violation', async () => {
    const { page, seen } = await open(`${allowed.url}fixtures/csp.html`, ['pic']);
    assert.deepEqual(seen.filter((s) => s.type === 'violation'), []);
    assert.ok(seen.some((s) => s.id === 'pic' && s.type === 'quorvane-ready'));
    assertModuleWindow(await canvasPixels(page, 'pic'), 'csp');
    // The rules came from the constructed stylesheet: the window is an inline block.
    assert.equal(await page.$eval('#pic', (e) => getComputedStyle(e).display), 'inline-block');
    await page.close();
  });

  test('a policy without WebAssembly gets a message that says what to add', async () => {
    const { page, seen } = await open(`${strict.url}fixtures/csp.html`, ['pic']);
    const message = seen.find((s) => s.id === 'pic' && s.type === 'quorvane-message');
    assert.deepEqual(message?.detail, { caption: 'Warning!',
      text: "This page's Content Security Policy blocks WebAssembly, which decodes the picture: add 'wasm-unsafe-eval' to its script-src." });
    // The page itself saw no refusal (the WebAssembly was refused in the worker): no style was injected.
    assert.deepEqual(seen.filter((s) => s.type === 'violation'), []);
    await page.close();
  });

  test('a policy without workers still shows the picture, decoded on the page\'s thread, and says why', async () => {
    const warnings = [];
    const opened = await open(`${noWorkers.url}fixtures/csp.html`, ['pic'], (page) => page.on('console', (m) => {
      if (m.type() === 'warn') warnings.push(m.text());
    }));
    assert.ok(opened.seen.some((s) => s.id === 'pic' && s.type === 'quorvane-ready'));
    assertModuleWindow(await canvasPixels(opened.page, 'pic'), 'no workers');
    assert.ok(warnings.some((w) => w.includes('worker-src')), warnings.join('\n'));
    await opened.page.close();
  });

  test('a file that cannot be fetched says so; a cross-origin file with CORS shows', async () => {
    const { page, seen } = await open(`${home.url}fixtures/remote.html`, ['noCors', 'noCorsImg', 'withCors', 'missing']);
    const text = (id) => seen.find((s) => s.id === id && s.type === 'quorvane-message')?.detail.text;
    const unreachable = 'The file c.cod could not be loaded: the server did not answer, or does not let this page read it (CORS).';
    assert.equal(text('noCors'), unreachable);
    assert.equal(text('noCorsImg'), unreachable);
    assert.equal(text('missing'), 'The file gone.cod could not be loaded: 404 Not Found.');
    assertModuleWindow(await canvasPixels(page, 'withCors'), 'withCors');
    await page.close();
  });

  test('loaded from another origin, the script decodes in a worker', async () => {
    const { page, seen } = await open(`${home.url}fixtures/cdn.html`, ['pic']);
    assert.ok(seen.some((s) => s.id === 'pic' && s.type === 'quorvane-ready'));
    assertModuleWindow(await canvasPixels(page, 'pic'), 'cdn');
    const workers = await page.evaluate(async (url) => (await import(url)).workerCount(), `${cdn.url}decoder.js`);
    assert.equal(workers, 1);
    await page.close();
  });
});
