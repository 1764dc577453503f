// The built extension in Debian's Chromium and Firefox ESR, one browser launch each: a 1997-style
// page with a strict CSP and no script of ours (embed, object and img of COD files on its own and
// another origin, a same-origin iframe, an opted-out element, a hostile file), a page that opts out,
// a site switched off, a page as an archive replay rewrites it, and COD files opened on their own
// (by Content-Type, by a .cod name typed as octet-stream or not typed, by Content-Disposition),
// while an unrelated download and a POST are left to the browser. Every picture is compared, pixel
// for pixel, with `cod decode` at 1:1 in a screenshot of the element's box.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { readPng } from '../../web/test/support/images.mjs';
import { messageBoxes, moduleWindow, nativeDecode, samples, scratch } from '../../web/test/support/native.mjs';
import { viewerSource } from '../src/direct-links.js';
import { launchChromium, launchFirefox, serve } from './support.mjs';

const sample = (part) => samples.find((s) => s.includes(part));
const files = {
  chelsea: sample('chelsea'), grey: sample('page-grey'), restart: sample('color-restart'), astronaut: sample('astronaut-2.3'),
};
const bytes = Object.fromEntries(Object.entries(files).map(([k, f]) => [k, fs.readFileSync(f)]));
const work = scratch('browsers');
// A header that claims 32767 x 21845 pixels over the chelsea picture's data.
const hostile = Buffer.from(bytes.chelsea);
hostile.writeInt16LE(32767, 16);
hostile.writeInt16LE(21845, 18);
fs.writeFileSync(path.join(work, 'hostile.cod'), hostile);
const decoded = Object.fromEntries(Object.entries(files).map(([k, f]) => [k, nativeDecode(f, {}, work).picture]));
const size = (k) => `WIDTH=${decoded[k].width} HEIGHT=${decoded[k].height}`;
const COD = 'image/zyn-cod';
const OCTET = 'application/octet-stream';

// The pictures each page shows: [id, file, in the inner frame]
const shownOnPage = [
  ['embed-same', 'chelsea'], ['object-cross', 'grey'], ['embed-untyped', 'restart'], ['img-same', 'astronaut'],
  ['img-cross', 'chelsea'], ['inner-embed', 'grey', true], ['inner-img', 'restart', true], ['after-hostile', 'chelsea'],
  ['embed-sniffed', 'grey'], ['srcdoc-embed', 'chelsea', 'written'],
];

function routesOf(other) {
  const page1997 = `<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 3.2 Final//EN">
<HTML><HEAD><TITLE>Our pictures</TITLE></HEAD>
<BODY BGCOLOR="#FFFFFF" TEXT="#000000">
<H1>Our pictures</H1>
<P><EMBED ID="embed-same" SRC="chelsea.cod" TYPE="image/zyn-cod" ${size('chelsea')}>
<P><OBJECT ID="object-cross" DATA="${other}grey.cod" TYPE="IMAGE/ZYN-COD; version=2.4" ${size('grey')}>Our page, scanned</OBJECT>
<P><EMBED ID="embed-untyped" SRC="${other}restart.cod" ${size('restart')}>
<P><EMBED ID="embed-sniffed" SRC="picture?id=7" ${size('grey')}> <EMBED ID="flash" SRC="movie.swf" WIDTH=40 HEIGHT=30>
<P><IMG ID="img-same" SRC="astronaut.cod" ALT="An astronaut">
<P><IMG ID="img-cross" SRC="${other}chelsea.png" ${size('chelsea')} ALT="COD bytes under a PNG name">
<P><IFRAME ID="inner" SRC="inner.html" WIDTH=900 HEIGHT=420 FRAMEBORDER=0></IFRAME>
<P><IFRAME ID="written" SRCDOC="&lt;body style=margin:0;overflow:hidden>&lt;embed id=srcdoc-embed type=image/zyn-cod src=chelsea.cod ${size('chelsea')}>" WIDTH=500 HEIGHT=340 FRAMEBORDER=0></IFRAME>
<P><EMBED ID="optout" SRC="chelsea.cod" TYPE="image/zyn-cod" WIDTH=45 HEIGHT=30 data-quorvane-optout>
<P><EMBED ID="hostile" SRC="hostile.cod" TYPE="image/zyn-cod" WIDTH=240 HEIGHT=120>
<IMG ID="hostile-img" SRC="hostile-img.cod" WIDTH=240 HEIGHT=120>
<P><EMBED ID="after-hostile" SRC="chelsea.cod" TYPE="image/zyn-cod" ${size('chelsea')}>
<P><IMG ID="real" SRC="real.png">
<P><OBJECT ID="object-missing" DATA="missing.cod" TYPE="image/zyn-cod" WIDTH=100 HEIGHT=50><B ID="fallback">No picture</B></OBJECT>
</BODY></HTML>`;
  const inner = `<HTML><BODY STYLE="margin:0"><EMBED ID="inner-embed" SRC="grey.cod" TYPE="image/zyn-cod" ${size('grey')}>
<IMG ID="inner-img" SRC="restart.cod"></BODY></HTML>`;
  const strict = { 'content-security-policy': "default-src 'self'" };
  return new Map([
    ['/page.html', { body: page1997, headers: strict }],
    ['/inner.html', { body: inner, headers: strict }],
    ['/chelsea.cod', { body: bytes.chelsea, type: COD }],
    ['/grey.cod', { body: bytes.grey, type: COD }],
    ['/restart.cod', { body: bytes.restart, type: OCTET }],
    ['/astronaut.cod', { body: bytes.astronaut, type: COD }],
    ['/picture', { body: bytes.grey, type: COD }],
    ['/movie.swf', { body: Buffer.from('FWS\x05 not a COD file'), type: 'application/x-shockwave-flash' }],
    ['/chelsea.png', { body: bytes.chelsea, type: 'image/png' }],
    ['/hostile.cod', { body: hostile, type: COD }],
    ['/hostile-img.cod', { body: hostile, type: COD }],
    ['/real.png', { body: fs.readFileSync(new URL('../../tests/data/camera.png', import.meta.url)), type: 'image/png' }],
    ['/optout.html', { body: `<!doctype html><html data-quorvane-optout><body><embed id="e" type="image/zyn-cod" src="chelsea.cod" width="45" height="30"></body></html>` }],
    ['/site-off.html', { body: `<!doctype html><body><embed id="e" type="image/zyn-cod" src="chelsea.cod" width="45" height="30"></body>` }],
    // As an archive replay serves a page of 2001: URLs into the archive, embeds rewritten as images.
    ['/replay/20010412000000/http://example.com/', { body: `<!doctype html><html><head><title>replayed</title></head><body>
<img id="replayed-img" type="image/zyn-cod" src="/replay/20010412000000im_/http://example.com/chelsea.cod" ${size('chelsea')}>
<embed id="replayed-embed" type="image/zyn-cod" src="/replay/20010412000000oe_/http://example.com/grey.cod" ${size('grey')}>
</body></html>` }],
    ['/replay/20010412000000im_/http://example.com/chelsea.cod', { body: bytes.chelsea, type: COD }],
    ['/replay/20010412000000oe_/http://example.com/grey.cod', { body: bytes.grey, type: COD }],
    // Opened on their own.
    ['/direct/typed', { body: bytes.chelsea, type: `${COD}; version=2.5` }],
    ['/direct/photo.cod', { body: bytes.grey, type: OCTET }],
    ['/direct/binary.COD', { body: bytes.restart, type: 'binary/octet-stream' }],
    ['/direct/untyped.cod', { body: bytes.chelsea, type: null }],
    ['/direct/fetch', { body: bytes.grey, type: 'application/x-download', headers: { 'content-disposition': 'attachment; filename="scan.cod"' } }],
    ['/direct/data.bin', { body: Buffer.alloc(3000, 7), type: OCTET }],
    ['/direct/posted.cod', { body: bytes.chelsea, type: COD }],
    ['/form.html', { body: '<!doctype html><form id="f" method="post" action="/direct/posted.cod"><input name="q" value="1"></form>' }],
  ]);
}

const directCases = [
  ['typed', 'by Content-Type', 'chelsea'], ['photo.cod', 'by a .cod name typed as octet-stream', 'grey'],
  ['binary.COD', 'by a .COD name typed binary/octet-stream', 'restart'], ['untyped.cod', 'by a .cod name without a type', 'chelsea'],
  ['fetch', 'by a Content-Disposition naming a .cod file', 'grey'],
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, what, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await Promise.resolve().then(check).catch(() => null);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The first pixel where the screenshot's crop differs from the picture, or -1.
function differs(shot, box, picture) {
  if (Math.round(box.width) !== picture.width || Math.round(box.height) !== picture.height) return `box ${box.width}x${box.height}`;
  const x0 = Math.round(box.x), y0 = Math.round(box.y);
  for (let y = 0; y < picture.height; ++y) {
    for (let x = 0; x < picture.width; ++x) {
      const s = ((y0 + y) * shot.width + x0 + x) * 4, p = (y * picture.width + x) * 4;
      for (let c = 0; c < 3; ++c) if (shot.data[s + c] !== picture.data[p + c]) return `pixel ${x},${y}`;
    }
  }
  return -1;
}

async function frameState(handle) {
  const frame = await handle.contentFrame();
  return frame?.evaluate(() => (document.documentElement.dataset.state ? { ...document.documentElement.dataset } : null));
}

for (const [name, launch] of [['Chromium', launchChromium], ['Firefox ESR', launchFirefox]]) {
  describe(`the extension in ${name}`, () => {
    let run, a, b, page;
    const downloads = scratch('downloads');

    // Opens url in a new tab and resolves to the tab once the full-page viewer shows it (or says
    // why not). Firefox moves the tab to the extension's process, and the driver hands it back as
    // another page.
    async function openViewer(url) {
      const opener = await run.browser.newPage();
      opener.goto(url).catch(() => {});
      const tab = await waitFor(async () => {
        for (const p of await run.browser.pages()) {
          const href = await p.evaluate(() => (document.querySelector('#picture, #direct-status') ? location.href : null)).catch(() => null);
          if (href && viewerSource(href) === url) return p;
        }
        return null;
      }, `the viewer of ${url}`);
      if (opener !== tab && !opener.isClosed()) await opener.close();
      return tab;
    }

    before(async () => {
      // Each origin's pages name the other, so the routes are filled in once both ports are known.
      const routesA = new Map(), routesB = new Map();
      a = await serve(routesA);
      b = await serve(routesB);  // the other origin: no CORS headers anywhere
      for (const [k, v] of routesOf(b.url)) routesA.set(k, v);
      for (const [k, v] of routesOf(a.url)) routesB.set(k, v);
      run = await launch({ downloads });
      page = await run.browser.newPage();
      await page.setViewport({ width: 1400, height: 4200 });  // the whole page, unscrolled
      await page.goto(`${a.url}page.html`);
    });
    after(async () => {
      await run?.browser.close();
      await a?.close();
      await b?.close();
    });

    test('on a strict-CSP page without our script, every COD element shows cod decode\'s pixels at 1:1', async () => {
      // Each element, found afresh until it has been replaced and shows its picture.
      const handles = {};
      for (const [id, , inner] of shownOnPage) {
        handles[id] = await waitFor(async () => {
          const frame = inner ? await (await page.$(inner === true ? '#inner' : `#${inner}`)).contentFrame() : page.mainFrame();
          const handle = await frame.$(`#${id}`);
          const tag = await handle.evaluate((e) => e.localName);
          if (tag === 'iframe') return (await frameState(handle))?.state === 'ready' && handle;
          return (await handle.evaluate((e) => e.src.startsWith('data:image/png') && e.complete && e.naturalWidth > 0)) && handle;
        }, `${id} shown`);
      }
      const shot = readPng(await page.screenshot({ type: 'png' }));
      for (const [id, file] of shownOnPage) {
        const box = await handles[id].boundingBox();
        assert.equal(differs(shot, box, decoded[file]), -1, `${id} against ${file}`);
      }
      assert.equal(await handles['embed-same'].evaluate((e) => e.localName), 'iframe');
      assert.equal(await handles['img-same'].evaluate((e) => [e.localName, e.alt].join()), 'img,An astronaut');
    });

    test('the viewer frame shows the previews the module paints and its "Image Info " box', async () => {
      const handle = await page.$('#embed-same');
      const frame = await handle.contentFrame();
      const window = { width: decoded.chelsea.width, height: decoded.chelsea.height };
      const native = moduleWindow(files.chelsea, { ...window, frames: true });
      assert.equal(Number(await frame.evaluate(() => document.documentElement.dataset.previews)), native.frames.length);
      await frame.click('canvas', { button: 'right' });
      const item = await frame.waitForSelector('.quorvane-menu button');
      assert.equal(await item.evaluate((e) => e.textContent), 'Image Info ');
      await item.click();
      const text = await frame.waitForSelector('.quorvane-dialog .quorvane-text').then((e) => e.evaluate((t) => t.textContent));
      const expected = messageBoxes(moduleWindow(files.chelsea, { ...window, menu: 'info' }).stdout).find((m) => m.caption === 'Image Information').text;
      // All but the time, which is the decode's own.
      const withoutTime = (t) => t.split(/\n\r?/).slice(1).join('\n');
      assert.equal(withoutTime(text), withoutTime(expected));
    });

    test('a hostile header gives the module\'s message in the element\'s box, and the page goes on', async () => {
      const box = messageBoxes(moduleWindow(path.join(work, 'hostile.cod'), { width: 240, height: 120 }).stdout)[0];
      for (const id of ['hostile', 'hostile-img']) {
        const handle = await waitFor(async () => {
          const h = await page.$(`#${id}`);
          return (await h.evaluate((e) => e.localName)) === 'iframe' ? h : null;
        }, `${id} in a frame`);
        const state = await waitFor(() => frameState(handle).then((s) => (s?.state === 'message' ? s : null)), `${id} message`);
        assert.equal(state.message, box.text, id);
        assert.deepEqual(await handle.boundingBox().then((r) => [r.width, r.height]), [240, 120]);
      }
      assert.equal(await page.evaluate(() => document.title), 'Our pictures');
    });

    test('an OBJECT whose file cannot be shown shows its own content instead', async () => {
      await waitFor(() => page.evaluate(() => !document.getElementById('object-missing') &&
        document.getElementById('fallback')?.getBoundingClientRect().width > 0), 'the fallback content');
      assert.equal(await page.$eval('#object-cross', (e) => e.localName), 'iframe');
    });

    test('what was done on the page is kept for the options page', async () => {
      // Read from one of the extension's pages (the viewer's: Firefox's driver opens no other).
      const options = await openViewer(`${a.url}direct/typed`);
      // The page's tab record: the one with the most pictures (the others are the small pages').
      const record = await options.evaluate(async () => {
        const all = await (globalThis.browser ?? chrome).storage.session.get(null);
        return Object.entries(all).filter(([k]) => k.startsWith('tab:')).map(([, v]) => v).sort((x, y) => y.pictures - x.pictures)[0];
      });
      // Frames: every EMBED and OBJECT shown, the hostile ones, the failed image, the missing OBJECT.
      assert.ok(record.pictures >= 8 && record.images >= 4 && record.shown >= 9, JSON.stringify(record));
      assert.ok(record.messages.includes('There is not enough free memory to decompress file.'), JSON.stringify(record.messages));
      await options.close();
    });

    test('an opted-out element, an opted-out page and a real PNG are left alone', async () => {
      assert.equal(await page.$eval('#optout', (e) => e.localName), 'embed');
      assert.equal(await page.$eval('#real', (e) => e.src.startsWith('data:')), false);
      assert.equal(await page.$eval('#flash', (e) => e.localName), 'embed');
      const other = await run.browser.newPage();
      await other.goto(`${a.url}optout.html`);
      await sleep(700);
      assert.equal(await other.$eval('#e', (e) => e.localName), 'embed');
      await other.close();
    });

    test('pages replayed from a web archive show their COD pictures', async () => {
      const replay = await run.browser.newPage();
      await replay.setViewport({ width: 1000, height: 800 });
      await replay.goto(`${a.url}replay/20010412000000/http://example.com/`);
      const img = await replay.$('#replayed-img');
      await waitFor(() => img.evaluate((e) => e.src.startsWith('data:image/png') && e.complete), 'the replayed image');
      const embed = await waitFor(async () => {
        const h = await replay.$('#replayed-embed');
        return (await frameState(h))?.state === 'ready' ? h : null;
      }, 'the replayed embed');
      const shot = readPng(await replay.screenshot({ type: 'png' }));
      assert.equal(differs(shot, await img.boundingBox(), decoded.chelsea), -1);
      assert.equal(differs(shot, await embed.boundingBox(), decoded.grey), -1);
      await replay.close();
    });

    for (const [where, how, file] of directCases) {
      test(`a COD file opened ${how} shows in the full-page viewer at 1:1`, async () => {
        const tab = await openViewer(`${a.url}direct/${where}`);
        await tab.setViewport({ width: 1200, height: 900 });
        const canvas = await tab.$('#picture');
        const shot = readPng(await tab.screenshot({ type: 'png' }));
        assert.equal(differs(shot, await canvas.boundingBox(), decoded[file]), -1);
        assert.ok(await tab.$('#download-original'));
        await tab.close();
      });
    }

    test('a local .cod file opens in the viewer, or the viewer says how to open it', async () => {
      const file = path.join(work, 'local photo.cod');
      fs.copyFileSync(files.chelsea, file);
      const tab = await openViewer(`file://${file.replaceAll(' ', '%20')}`);
      if (name === 'Chromium') {
        await tab.setViewport({ width: 1200, height: 900 });
        const shot = readPng(await tab.screenshot({ type: 'png' }));
        assert.equal(differs(shot, await (await tab.$('#picture')).boundingBox(), decoded.chelsea), -1);
      } else {
        assert.match(await tab.$eval('#direct-status', (e) => e.textContent), /cannot be read by an extension in Firefox/);
      }
      await tab.close();
    });

    test('an unrelated .bin still downloads, and a POST answered with a COD file is not taken over', async () => {
      const tab = await run.browser.newPage();
      await tab.goto(`${a.url}form.html`);
      await tab.evaluate(() => document.getElementById('f').submit());
      await sleep(1500);
      assert.ok(!(await tab.evaluate(() => location.href).catch(() => '')).includes('viewer.html'));
      assert.equal(a.requests.filter((r) => r.path === '/direct/posted.cod').map((r) => r.method).join(), 'POST');
      tab.goto(`${a.url}direct/data.bin`).catch(() => {});
      await waitFor(() => fs.readdirSync(downloads).includes('data.bin'), 'the download');
      assert.ok(!(await tab.evaluate(() => location.href).catch(() => '')).includes('viewer.html'));
      await tab.close();
    });

    test('a viewer opened for a page that is no COD file goes back to it and drops the rules that took it', { skip: name !== 'Chromium' }, async () => {
      const worker = await (await run.browser.waitForTarget((t) => t.type() === 'service_worker')).worker();
      const rules = () => worker.evaluate(() => chrome.declarativeNetRequest.getDynamicRules().then((r) => r.map((x) => x.id)));
      assert.deepEqual(await rules(), [1, 2, 3, 4]);
      const tab = await run.browser.newPage();
      tab.goto(`${run.origin}viewer.html?src=${a.url}form.html`).catch(() => {});
      await waitFor(() => tab.evaluate(() => location.href).then((href) => href === `${a.url}form.html`), 'the page');
      assert.deepEqual(await rules(), [3, 4]);
      await worker.evaluate(() => chrome.storage.session.remove('responseHeadersIgnored'));
      await tab.close();
    });

    test('incremental display switched off in the options shows no previews', async () => {
      const frame = await (await page.$('#embed-same')).contentFrame();
      await frame.evaluate(() => (globalThis.browser ?? chrome).storage.local.set({ incremental: 'off' }));
      const tab = await run.browser.newPage();
      await tab.goto(`${a.url}site-off.html`);
      const state = await waitFor(async () => frameState(await tab.$('#e')).then((s) => s?.state === 'ready' && s), 'the picture');
      assert.equal(state.previews, '0');
      await frame.evaluate(() => (globalThis.browser ?? chrome).storage.local.set({ incremental: 'page' }));
      await tab.close();
    });

    test('a site switched off in the options is left alone', async () => {
      const frame = await (await page.$('#embed-same')).contentFrame();
      await frame.evaluate((site) => (globalThis.browser ?? chrome).storage.local.set({ disabledSites: [site] }), a.url.slice(0, -1));
      const tab = await run.browser.newPage();
      await tab.goto(`${a.url}site-off.html`);
      await sleep(700);
      assert.equal(await tab.$eval('#e', (e) => e.localName), 'embed');
      await frame.evaluate(() => (globalThis.browser ?? chrome).storage.local.set({ disabledSites: [] }));
      await tab.close();
    });
  });
}
