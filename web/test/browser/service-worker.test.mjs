// The service worker in Chromium: <img> elements of COD files, served as image/zyn-cod or under
// another type, show the pixels of `cod decode`; other images pass untouched, PNG names without
// waking the worker; what it converted is kept in its cache.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { nativeDecode, samples, scratch, top, web } from '../support/native.mjs';
import { launchChromium, serve } from '../support/server.mjs';

let server, browser, fixtures;
const files = [
  { name: 'typed.cod', file: samples.find((s) => s.includes('chelsea-odd')) },
  { name: 'untyped.bin', file: samples.find((s) => s.includes('page-grey')) },
];

describe('the service worker in Chromium', () => {
  before(async () => {
    fixtures = scratch('sw');
    for (const f of files) fs.copyFileSync(f.file, path.join(fixtures, f.name));
    fs.copyFileSync(path.join(top, 'tests/data/camera.png'), path.join(fixtures, 'real.png'));
    fs.writeFileSync(path.join(fixtures, 'sw.html'), '<!doctype html><meta charset="utf-8"><title>sw</title>');
    server = await serve(web, fixtures);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  test('COD images become PNG with the native pixels', async () => {
    const page = await browser.newPage();
    await page.goto(`${server.url}fixtures/sw.html`);
    await page.evaluate(async () => {
      await navigator.serviceWorker.register('/service-worker.js', { type: 'module', scope: '/' });
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) {
        await new Promise((r) => navigator.serviceWorker.addEventListener('controllerchange', r, { once: true }));
      }
    });
    for (const f of [...files, { name: 'real.png' }]) {
      const shown = await page.evaluate(async (src) => {
        const img = new Image();
        img.src = `/fixtures/${src}`;
        await img.decode();
        const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
        const context = canvas.getContext('2d');
        context.drawImage(img, 0, 0);
        return { width: img.naturalWidth, height: img.naturalHeight,
          data: Array.from(context.getImageData(0, 0, img.naturalWidth, img.naturalHeight).data) };
      }, f.name);
      if (!f.file) {
        assert.ok(shown.width > 0, 'the PNG still shows');
        continue;
      }
      const native = nativeDecode(f.file, {}, fixtures).picture;
      assert.deepEqual([shown.width, shown.height], [native.width, native.height], f.name);
      assert.equal(shown.data.findIndex((v, i) => v !== native.data[i]), -1, `${f.name}: pixels differ`);
    }
    const state = await page.evaluate(async () => {
      const seen = await new Promise((resolve) => {
        navigator.serviceWorker.addEventListener('message', (e) => resolve(e.data.seen), { once: true });
        navigator.serviceWorker.controller.postMessage('quorvane-seen');
      });
      const kept = await (await caches.open('quorvane-converted')).keys();
      return { seen, kept: kept.map((r) => new URL(r.url).pathname) };
    });
    // The two COD files went through the worker; real.png went to the network past it.
    assert.equal(state.seen, 2);
    assert.deepEqual(state.kept.sort(), ['/fixtures/typed.cod', '/fixtures/untyped.bin']);
    await page.close();
  });
});
