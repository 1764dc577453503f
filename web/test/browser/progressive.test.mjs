// Progressive download in headless Chromium: while a colour file's transfer is held after its
// luminance, the window already shows its previews level by level, all grey; once the rest
// arrives the colour previews follow from level 0 and the picture is the module's window. The byte
// where the colour previews begin comes from the decoder in node, fed the file in pieces.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { loadCodec } from '../../codec.js';
import { moduleWindow, samples, scratch, web } from '../support/native.mjs';
import { launchChromium, serve } from '../support/server.mjs';

const file = samples.find((s) => s.includes('astronaut-2.5'));
let server, browser, fixtures, release, holdAt;

const isGrey = (data) => {
  for (let i = 0; i < data.length; i += 4) if (data[i] !== data[i + 1] || data[i + 1] !== data[i + 2]) return false;
  return true;
};

describe('progressive download in Chromium', () => {
  before(async () => {
    // The transfer is held once the luminance's last preview has its bytes, before the colour
    // planes begin.
    const codec = await loadCodec(fs.readFileSync(path.join(web, 'quorvane-plain.wasm')));
    const bytes = fs.readFileSync(file);
    const step = 1000;
    let fed = 0, lastGrey = -1, colour = false;
    const stream = codec.stream({ onPreview: (p) => {
      if (!isGrey(p.data)) colour = true;
      else if (!colour) lastGrey = fed + step;
    } });
    for (; fed < bytes.length; fed += step) stream.feed(bytes.subarray(fed, fed + step));
    stream.finish();
    assert.ok(lastGrey > 0 && colour, 'the file has grey previews before its colour ones');
    holdAt = lastGrey;
    fixtures = scratch('progressive');
    fs.writeFileSync(path.join(fixtures, 'page.html'), `<!doctype html><meta charset="utf-8"><title>progressive</title>
<script type="module" src="/quorvane.js"></script>
<script>window.previews = []; window.ready = false;
document.addEventListener('quorvane-preview', (e) => {
  const c = e.target, d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let grey = true; for (let i = 0; i < d.length; i += 4) if (d[i] !== d[i + 1] || d[i + 1] !== d[i + 2]) { grey = false; break; }
  window.previews.push({ level: e.detail.level, grey });
});
document.addEventListener('quorvane-ready', () => { window.ready = true; });</script>
<embed id="w" type="image/zyn-cod" src="held.cod" width="256" height="256">`);
    const released = new Promise((resolve) => { release = resolve; });
    server = await serve(web, fixtures, { routes: { '/fixtures/held.cod': { file, type: 'image/zyn-cod', hold: { at: holdAt, release: released } } } });
    browser = await launchChromium();
  });
  after(async () => {
    release?.();
    await browser?.close();
    await server?.close();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  test('previews while the bytes arrive, grey before colour; the final picture unchanged', async () => {
    const page = await browser.newPage();
    await page.goto(`${server.url}fixtures/page.html`);
    // Every level of the luminance shows before the rest of the file has come.
    await page.waitForFunction(() => window.previews.length >= 5, { timeout: 20000 });
    const held = await page.evaluate(() => ({ previews: window.previews.slice(), ready: window.ready }));
    assert.equal(held.ready, false);
    assert.deepEqual(held.previews, [0, 1, 2, 3, 4].map((level) => ({ level, grey: true })));
    release();
    await page.waitForFunction(() => window.ready, { timeout: 20000 });
    const all = await page.evaluate(() => window.previews);
    assert.deepEqual(all.slice(5).map((p) => p.level), [0, 1, 2, 3, 4]);
    assert.ok(all.slice(5).every((p) => !p.grey), 'the previews after the colour planes arrive are in colour');
    const shown = await page.evaluate(() => {
      const c = document.querySelector('#w canvas');
      return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
    });
    const native = moduleWindow(file, { width: 256, height: 256 }).window;
    assert.equal(shown.findIndex((v, i) => v !== native.data[i]), -1, 'the final picture is the module\'s');
    await page.close();
  });
});
