// The drop-in script in headless Chromium: each COD element of a page becomes a canvas whose pixels
// are the module's window (codview) at that size, previews in level order, the information box's
// text, the module's messages for a damaged file, a missing file's own message; each file fetched once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { messageBoxes, moduleWindow, samples, scratch, web } from '../support/native.mjs';
import { launchChromium, serve } from '../support/server.mjs';

const sample = (part) => samples.find((s) => s.includes(part));
// id, element, file, box, module parameters (as codview takes them)
const elements = [
  { id: 'embed', file: sample('chelsea'), width: 300, height: 200, params: ['DiThEr=FALSE'],
    html: (src) => `<embed id="embed" type="image/zyn-cod" src="${src}" width="300" height="200" DiThEr="FALSE">` },
  { id: 'object', file: sample('page-grey'), width: 200, height: 151, params: ['INCREMENTAL=False', 'incremental=true'],
    html: (src) => `<object id="object" type="IMAGE/ZYN-COD" data="${src}" width="200" height="151">
      <param name="INCREMENTAL" value="False"><param name="incremental" value="true"></object>` },
  { id: 'img', file: sample('color-restart'), width: 100, height: 333, params: [],
    html: (src) => `<img id="img" src="${src.replace('.cod', '.png')}" width="100" height="333" alt="cod bytes, png name">` },
  // Without a size the browser lays an embed out at 300 x 150, the window the plug-in would get.
  { id: 'later', file: sample('astronaut-2.3'), width: 300, height: 150, params: [], later: true,
    html: (src) => `<embed id="later" type="image/zyn-cod" src="${src}">` },
];

let server, browser, fixtures, page;
const events = () => page.evaluate(() => window.seen);

describe('the drop-in script in Chromium', () => {
  before(async () => {
    fixtures = scratch('browser');
    for (const e of elements) {
      const name = e.id === 'img' ? `${e.id}.png` : `${e.id}.cod`;  // COD bytes under a PNG name
      fs.copyFileSync(e.file, path.join(fixtures, name));
    }
    const bytes = fs.readFileSync(sample('chelsea'));
    fs.writeFileSync(path.join(fixtures, 'damaged.cod'), bytes.subarray(0, bytes.length >> 1));
    const wrongVersion = Buffer.from(bytes);
    wrongVersion[5] = 0x36;
    fs.writeFileSync(path.join(fixtures, 'v26.cod'), wrongVersion);
    fs.copyFileSync(path.join(web, '../tests/data/camera.png'), path.join(fixtures, 'real.png'));
    const now = elements.filter((e) => !e.later).map((e) => e.html(`${e.id}.cod`)).join('\n');
    const later = elements.find((e) => e.later);
    fs.writeFileSync(path.join(fixtures, 'page.html'), `<!doctype html><meta charset="utf-8"><title>COD page</title>
<script>
  window.seen = [];
  window.snapshots = {};
  for (const type of ['quorvane-preview', 'quorvane-ready', 'quorvane-message']) {
    document.addEventListener(type, (event) => {
      const canvas = event.target, id = canvas.parentElement.id;
      window.seen.push({ id, type, detail: event.detail });
      if (type === 'quorvane-preview' && id === 'embed') {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        (window.snapshots[id] ??= []).push(Array.from(data));
      }
    });
  }
</script>
<script type="module" src="/quorvane.js"></script>
${now}
<embed id="missing" type="image/zyn-cod" src="missing.cod" width="120" height="90">
<embed id="damaged" type="image/zyn-cod" src="damaged.cod" width="120" height="90">
<embed id="v26" type="image/zyn-cod" src="v26.cod" width="120" height="90">
<embed id="twice" type="image/zyn-cod" src="embed.cod" width="30" height="20">
<object id="nested" type="image/zyn-cod" data="embed.cod" width="40" height="30"><embed type="image/zyn-cod" src="fallback.cod"></object>
<img id="real" src="real.png">
<script>
  window.addEventListener('load', () => setTimeout(() => {
    document.body.insertAdjacentHTML('beforeend', ${JSON.stringify(later.html('later.cod'))});
  }, 50));
</script>`);
    server = await serve(web, fixtures);
    browser = await launchChromium();
    page = await browser.newPage();
    await page.goto(`${server.url}fixtures/page.html`);
    // Every element ends in an image or a message.
    const ids = [...elements.map((e) => e.id), 'missing', 'damaged', 'v26', 'twice', 'nested'];
    await page.waitForFunction((all) => all.every((id) => window.seen.some((s) => s.id === id && s.type !== 'quorvane-preview')),
      { timeout: 60000 }, ids);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  test('each canvas shows the module window\'s pixels at the element\'s size', async () => {
    for (const e of elements) {
      const native = moduleWindow(e.file, { width: e.width, height: e.height, params: e.params });
      const shown = await page.evaluate((id) => {
        const canvas = document.querySelector(`#${id} > canvas`);
        return { width: canvas.width, height: canvas.height,
          data: Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data) };
      }, e.id);
      assert.deepEqual([shown.width, shown.height], [e.width, e.height], e.id);
      const differing = shown.data.findIndex((v, i) => v !== native.window.data[i]);
      assert.equal(differing, -1, `${e.id}: pixel ${Math.floor(differing / 4)} differs`);
    }
  });

  test('previews appear in level order, as the module paints them, only when incremental is on', async () => {
    const seen = await events();
    for (const e of elements) {
      const all = seen.filter((s) => s.id === e.id && s.type === 'quorvane-preview');
      // A colour file that arrives in pieces may first show grey previews of its luminance (levels
      // from 0); the module's previews then follow from level 0 again.
      const restart = all.findLastIndex((p) => p.detail.level === 0);
      const previews = all.slice(Math.max(0, restart));
      assert.deepEqual(all.slice(0, Math.max(0, restart)).map((p) => p.detail.level), [...Array(Math.max(0, restart)).keys()], e.id);
      const native = moduleWindow(e.file, { width: e.width, height: e.height, params: e.params, frames: true });
      assert.equal(previews.length, native.frames.length, e.id);
      assert.deepEqual(previews.map((p) => p.detail.level), [...previews.keys()], e.id);
      const ready = seen.findIndex((s) => s.id === e.id && s.type === 'quorvane-ready');
      assert.ok(seen.findLastIndex((s) => s.id === e.id && s.type === 'quorvane-preview') < ready, e.id);
      if (e.id === 'embed') {
        const snapshots = (await page.evaluate(() => window.snapshots.embed)).slice(-native.frames.length);
        snapshots.forEach((snapshot, i) => {
          assert.equal(snapshot.findIndex((v, k) => v !== native.frames[i].data[k]), -1, `embed preview ${i}`);
        });
      }
    }
    assert.equal(seen.filter((s) => s.id === 'object' && s.type === 'quorvane-preview').length, 0);
  });

  test('the right-click menu\'s "Image Info " shows the module\'s information text', async () => {
    for (const e of elements) {
      await page.click(`#${e.id} > canvas`, { button: 'right' });
      const item = await page.waitForSelector(`#${e.id} .quorvane-menu button`);
      assert.equal(await item.evaluate((b) => b.textContent), 'Image Info ');
      await item.click();
      const box = await page.waitForSelector(`#${e.id} .quorvane-box`);
      const [caption, text] = await box.evaluate((b) => [b.querySelector('.quorvane-caption').textContent,
        b.querySelector('.quorvane-text').textContent]);
      await box.evaluate((b) => b.querySelector('button').click());
      const native = messageBoxes(moduleWindow(e.file, { width: e.width, height: e.height, params: e.params, menu: 'info' }).stdout);
      const expected = native.find((b) => b.caption === 'Image Information');
      assert.equal(caption, expected.caption);
      assert.match(text, /^Decomp Time\t\t[ \d]\d\.\d\d s\n\r/);
      // All but the time, which is the decode's own; the module's lines end "\n\r".
      const withoutTime = (t) => t.split(/\n\r?/).slice(1).join('\n');
      assert.equal(withoutTime(text), withoutTime(expected.text), e.id);
      assert.ok(!text.includes('\r\n') && text.split('\n\r').length === 12);
    }
  });

  test('a missing, a cut and a wrong-version file show the module\'s messages instead of an image', async () => {
    const messages = (await events()).filter((s) => s.type === 'quorvane-message');
    const expected = {
      // A file that cannot be fetched says so; a file that is not COD gets the module's text.
      missing: { caption: 'Warning!', text: 'The file missing.cod could not be loaded: 404 Not Found.' },
      damaged: messageBoxes(moduleWindow(path.join(fixtures, 'damaged.cod')).stdout)[0],
      v26: messageBoxes(moduleWindow(path.join(fixtures, 'v26.cod')).stdout)[0],
    };
    assert.equal(expected.damaged.text, 'Decompression failed, possibly low on memory.');
    for (const [id, box] of Object.entries(expected)) {
      assert.deepEqual(messages.filter((m) => m.id === id).map((m) => m.detail), [box], id);
      const shown = await page.$eval(`#${id} .quorvane-box`, (b) => b.innerText);
      assert.ok(shown.includes(box.caption) && shown.includes(box.text), id);
    }
  });

  test('each file is fetched once; an object\'s fallback embed and a real PNG are left alone', async () => {
    assert.equal(server.requests.get('/fixtures/embed.cod'), 1);
    assert.equal(await page.$$eval('#nested canvas', (c) => c.length), 1);
    assert.equal(server.requests.get('/fixtures/fallback.cod'), undefined);
    assert.equal(server.requests.get('/fixtures/later.cod'), 1);
    assert.equal(await page.$eval('#real', (img) => img.localName), 'img');
  });
});
