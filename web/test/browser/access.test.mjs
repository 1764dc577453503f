// The window for keyboards, screen readers and today's habits, in headless Chromium: an image with
// its name in the accessibility tree, focusable, its menu opened with Shift+F10 and walked with the
// arrows, the information box a modal dialog that keeps focus and closes with Escape, the browser's
// own menu on Shift+right-click, "Save Image As..." and "Copy Image" giving the picture that
// `cod decode` makes, a message box that stays in view beside a small window, and sharp pixels on a
// 2x screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { readPng } from '../support/images.mjs';
import { moduleWindow, nativeDecode, samples, scratch, web } from '../support/native.mjs';
import { launchChromium, serve } from '../support/server.mjs';

const chelsea = samples.find((s) => s.includes('chelsea'));
let server, browser, fixtures;

async function openPage(body, scale = 1) {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 600, deviceScaleFactor: scale });
  await page.goto(`${server.url}fixtures/blank.html`);
  await page.evaluate((html) => document.body.insertAdjacentHTML('beforeend', html), body);
  await page.waitForFunction(() => document.querySelectorAll('.quorvane-window').length > 0 &&
    [...document.querySelectorAll('.quorvane-window')].every((w) => w.dataset.done), { timeout: 20000 });
  return page;
}

describe('keyboard, accessibility and habits in Chromium', () => {
  before(async () => {
    fixtures = scratch('access');
    fs.copyFileSync(chelsea, path.join(fixtures, 'c.cod'));
    fs.writeFileSync(path.join(fixtures, 'cut.cod'), fs.readFileSync(chelsea).subarray(0, 30));
    fs.writeFileSync(path.join(fixtures, 'blank.html'), `<!doctype html><meta charset="utf-8"><title>access</title>
<script type="module" src="/quorvane.js"></script>
<script>for (const t of ['quorvane-ready', 'quorvane-message'])
  document.addEventListener(t, (e) => { e.target.closest('.quorvane-window').dataset.done = t; });</script><body style="margin:8px">`);
    server = await serve(web, fixtures);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  test('the window is an image named by ALT, TITLE or its file', async () => {
    const page = await openPage(`<img id="a" src="c.cod" alt="A cat on a sofa" width="90" height="60">
<embed id="b" type="image/zyn-cod" src="c.cod" title="Chelsea" width="90" height="60">
<embed id="c" type="image/zyn-cod" src="c.cod" width="90" height="60">`);
    const tree = await page.accessibility.snapshot();
    const images = [];
    const walk = (n) => { if (n.role === 'image' || n.role === 'img') images.push(n.name); (n.children || []).forEach(walk); };
    walk(tree);
    assert.deepEqual(images, ['A cat on a sofa', 'Chelsea', 'c.cod']);
    await page.close();
  });

  test('Tab reaches the window, Shift+F10 opens its menu, the info box is a modal dialog', async () => {
    const page = await openPage('<button id="before">before</button><embed id="w" type="image/zyn-cod" src="c.cod" width="120" height="80">');
    await page.focus('#before');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'w');
    await page.keyboard.down('Shift');
    await page.keyboard.press('F10');
    await page.keyboard.up('Shift');
    const items = await page.$$eval('#w .quorvane-menu [role=menuitem]', (b) => b.map((x) => x.textContent));
    assert.deepEqual(items, ['Image Info ', 'Save Image As...', 'Copy Image']);
    const focused = async () => page.evaluate(() => document.activeElement.textContent);
    assert.equal(await focused(), 'Image Info ');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Save Image As...');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    const dialog = await page.$eval('#w [role=dialog]', (d) => ({ modal: d.getAttribute('aria-modal'),
      label: document.getElementById(d.getAttribute('aria-labelledby'))?.textContent, focus: document.activeElement.textContent }));
    assert.deepEqual(dialog, { modal: 'true', label: 'Image Information', focus: 'OK' });
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'OK', 'focus stays in the dialog');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#w [role=dialog]'), null);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'w');
    // The context-menu key as well; Escape closes the menu.
    await page.keyboard.press('ContextMenu');
    assert.ok(await page.$('#w .quorvane-menu'));
    await page.keyboard.press('Escape');
    assert.equal(await page.$('#w .quorvane-menu'), null);
    await page.close();
  });

  test('Shift+right-click leaves the browser its own menu', async () => {
    const page = await openPage('<embed id="w" type="image/zyn-cod" src="c.cod" width="120" height="80">');
    const prevented = await page.evaluate(() => {
      const canvas = document.querySelector('#w canvas');
      const event = (shiftKey) => {
        const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: 20, clientY: 20, shiftKey });
        canvas.dispatchEvent(e);
        return e.defaultPrevented;
      };
      return { shift: event(true), plain: event(false) };
    });
    assert.deepEqual(prevented, { shift: false, plain: true });
    await page.close();
  });

  test('"Save Image As..." saves the picture cod decode makes', async () => {
    const page = await openPage('<embed id="w" type="image/zyn-cod" src="c.cod" width="120" height="80">');
    const downloads = path.join(fixtures, 'downloads');
    fs.mkdirSync(downloads, { recursive: true });
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.click('#w canvas', { button: 'right' });
    await page.evaluate(() => [...document.querySelectorAll('#w [role=menuitem]')].find((b) => b.textContent === 'Save Image As...').click());
    const saved = path.join(downloads, 'c.png');
    for (let i = 0; i < 200 && !fs.existsSync(saved); ++i) await new Promise((r) => setTimeout(r, 50));
    const png = readPng(fs.readFileSync(saved));
    const native = nativeDecode(chelsea, {}, fixtures).picture;
    assert.deepEqual([png.width, png.height], [native.width, native.height]);
    assert.equal(Buffer.compare(Buffer.from(png.data), Buffer.from(native.data)), 0);
    await page.close();
  });

  test('"Copy Image" puts the picture cod decode makes on the clipboard', async () => {
    await browser.defaultBrowserContext().overridePermissions(server.url.replace(/\/$/, ''), ['clipboard-read', 'clipboard-write',
      'clipboard-sanitized-write']);
    const page = await openPage('<embed id="w" type="image/zyn-cod" src="c.cod" width="120" height="80">');
    await page.click('#w canvas', { button: 'right' });
    await page.evaluate(() => [...document.querySelectorAll('#w [role=menuitem]')].find((b) => b.textContent === 'Copy Image').click());
    const copied = await page.evaluate(async () => {
      for (let i = 0; i < 100; ++i) {
        const items = await navigator.clipboard.read().catch(() => []);
        const item = items.find((x) => x.types.includes('image/png'));
        if (item) {
          const bitmap = await createImageBitmap(await item.getType('image/png'));
          const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
          const context = canvas.getContext('2d');
          context.drawImage(bitmap, 0, 0);
          return { width: bitmap.width, height: bitmap.height, data: Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data) };
        }
        await new Promise((r) => setTimeout(r, 50));
      }
      return null;
    });
    assert.ok(copied, 'a PNG on the clipboard');
    const native = nativeDecode(chelsea, {}, fixtures).picture;
    assert.deepEqual([copied.width, copied.height], [native.width, native.height]);
    assert.equal(copied.data.findIndex((v, i) => v !== native.data[i]), -1, 'copied pixels differ');
    await page.close();
  });

  test('a message box beside a small window stays whole and in view', async () => {
    const page = await openPage('<embed id="w" type="image/zyn-cod" src="cut.cod" width="40" height="30">');
    const r = await page.$eval('#w .quorvane-box', (b) => { const x = b.getBoundingClientRect(); return [x.left, x.top, x.right, x.width]; });
    assert.ok(r[0] >= 0 && r[1] >= 0 && r[2] <= 800 && r[3] > 100, `box at ${r}`);
    await page.close();
  });

  test('on a 2x screen the canvas has device pixels: the module\'s window at twice the size', async () => {
    const page = await openPage('<embed id="w" type="image/zyn-cod" src="c.cod" width="150" height="100">', 2);
    const shown = await page.evaluate(() => {
      const canvas = document.querySelector('#w canvas');
      const r = canvas.getBoundingClientRect();
      return { css: [r.width, r.height], width: canvas.width, height: canvas.height,
        data: Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data) };
    });
    assert.deepEqual([shown.css, shown.width, shown.height], [[150, 100], 300, 200]);
    const native = moduleWindow(chelsea, { width: 300, height: 200 });
    assert.equal(shown.data.findIndex((v, i) => v !== native.window.data[i]), -1, 'pixels differ');
    await page.close();
  });
});
