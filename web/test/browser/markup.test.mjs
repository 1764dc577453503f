// A page written for the plug-in in 1997, in headless Chromium: every variant of its markup, the box
// the replacement gets (getBoundingClientRect) and whether it shows at all, the attributes and CSS it
// carries, fallback content, archive-rewritten images, a same-origin frame, a hostile header, and
// the pixels of a percent-sized window against the module's window at that size.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { moduleWindow, samples, scratch, web } from '../support/native.mjs';
import { launchChromium, serve } from '../support/server.mjs';

const chelsea = samples.find((s) => s.includes('chelsea'));  // 451 x 300
const grey = samples.find((s) => s.includes('page-grey'));

// id, markup (src names served from fixtures/), the expected border box ([width, height], null: no
// box at all) and what else the replacement must carry. An element whose case has `left: true` is
// not ours and stays as it was.
const cases = [
  { id: 'pct50', html: '<div class="cb"><embed id="pct50" type="image/zyn-cod" src="c.cod" width="50%" height="100"></div>', box: [400, 100] },
  { id: 'pct100', html: '<div class="cb"><embed id="pct100" type="image/zyn-cod" src="c.cod" width="100%" height="100%"></div>', box: [800, 400] },
  // A percent height whose containing block has no height: of the window's (800 px).
  { id: 'pctWindow', html: '<p><embed id="pctWindow" type="image/zyn-cod" src="c.cod" width="120" height="50%"></p>', box: [120, 400] },
  { id: 'cell', html: '<table cellpadding="0" cellspacing="0"><tr><td width="300" height="200"><embed id="cell" type="image/zyn-cod" src="c.cod" width="100%" height="100%"></td></tr></table>', box: [300, 200] },
  { id: 'hiddenTrue', html: '<embed id="hiddenTrue" type="image/zyn-cod" src="c.cod" width="120" height="90" hidden="true">', box: null },
  { id: 'hiddenYes', html: '<embed id="hiddenYes" type="image/zyn-cod" src="c.cod" width="120" height="90" HIDDEN=YES>', box: null },
  { id: 'hiddenBare', html: '<embed id="hiddenBare" type="image/zyn-cod" src="c.cod" width="120" height="90" hidden>', box: null },
  { id: 'hiddenFalse', html: '<embed id="hiddenFalse" type="image/zyn-cod" src="c.cod" width="120" height="90" hidden="false">', box: [120, 90] },
  { id: 'alignLeft', html: '<embed id="alignLeft" type="image/zyn-cod" src="c.cod" width="60" height="40" align="left">', box: [60, 40], style: { float: 'left' } },
  { id: 'alignRight', html: '<embed id="alignRight" type="image/zyn-cod" src="c.cod" width="60" height="40" ALIGN="RIGHT">', box: [60, 40], style: { float: 'right' } },
  { id: 'alignMiddle', html: '<embed id="alignMiddle" type="image/zyn-cod" src="c.cod" width="60" height="40" align="absmiddle">', box: [60, 40], style: { verticalAlign: 'middle' } },
  { id: 'alignTop', html: '<embed id="alignTop" type="image/zyn-cod" src="c.cod" width="60" height="40" align="top">', box: [60, 40], style: { verticalAlign: 'top' } },
  { id: 'border', html: '<embed id="border" type="image/zyn-cod" src="c.cod" width="100" height="50" border="3">', box: [106, 56], style: { borderTopWidth: '3px', borderTopStyle: 'solid' } },
  { id: 'space', html: '<embed id="space" type="image/zyn-cod" src="c.cod" width="100" height="50" hspace="10" vspace="5">', box: [100, 50], style: { marginLeft: '10px', marginRight: '10px', marginTop: '5px', marginBottom: '5px' } },
  { id: 'styled', html: '<embed id="styled" type="image/zyn-cod" src="c.cod" width="10" height="10" style="width:200px;height:100px;opacity:0.5;margin-left:7px">', box: [200, 100], style: { opacity: '0.5', marginLeft: '7px' } },
  { id: 'classy', html: '<embed id="classy" class="photo framed" name="pic" title="A cat" type="image/zyn-cod" src="c.cod" width="80" height="60">', box: [80, 60], attributes: { class: 'quorvane-window photo framed', name: 'pic', title: 'A cat', 'aria-label': 'A cat', role: 'img' }, style: { outlineStyle: 'dashed' } },
  { id: 'noType', html: '<embed id="noType" src="c.cod" width="70" height="50">', box: [70, 50] },
  { id: 'objectNoType', html: '<object id="objectNoType" data="q.cod?v=1" width="70" height="50"></object>', box: [70, 50] },
  { id: 'typeParams', html: '<object id="typeParams" type="Image/Zyn-Cod; version=2.5" data="c.cod" width="70" height="50"></object>', box: [70, 50] },
  { id: 'upper', html: '<EMBED ID="upper" TYPE="IMAGE/ZYN-COD" SRC="c.cod" WIDTH=70 HEIGHT=50>', box: [70, 50] },
  { id: 'byContentType', html: '<embed id="byContentType" src="served-as-cod" width="70" height="50">', box: [70, 50] },
  { id: 'byBytes', html: '<embed id="byBytes" src="bytes.bin" width="70" height="50">', box: [70, 50] },
  { id: 'notOurs', html: '<embed id="notOurs" src="other.bin" width="70" height="50">', left: true },
  { id: 'otherType', html: '<embed id="otherType" type="application/x-other" src="c.cod" width="70" height="50">', left: true },
  { id: 'archived', html: '<img id="archived" type="image/zyn-cod" src="/web/19970101000000im_/http://example.com/a.cod" width="90" height="60" alt="archived picture">', box: [90, 60], attributes: { 'aria-label': 'archived picture' } },
  { id: 'archivedNoSize', html: '<img id="archivedNoSize" type="image/zyn-cod" src="/web/19970101000000im_/http://example.com/a.cod">', box: [451, 300], attributes: { 'aria-label': 'a.cod' } },
  { id: 'imgOneSide', html: '<img id="imgOneSide" src="c.cod" width="226">', box: [226, 150] },
  // Fallback content only when the picture cannot be shown.
  { id: 'fallback', html: '<object id="fallback" type="image/zyn-cod" data="missing.cod" width="70" height="50"><p class="fb">No picture here</p></object>', fallback: 'No picture here' },
  { id: 'fallbackUnused', html: '<object id="fallbackUnused" type="image/zyn-cod" data="c.cod" width="70" height="50"><p class="fb2">Never shown</p></object>', box: [70, 50] },
  { id: 'noembed', html: '<span id="noembedWrap"><embed id="noembed" type="image/zyn-cod" src="missing.cod" width="70" height="50"><noembed><b>Get the plug-in</b></noembed></span>', fallback: 'Get the plug-in' },
];

let server, browser, fixtures, page;

describe('1997 markup in Chromium', () => {
  before(async () => {
    fixtures = scratch('markup');
    fs.copyFileSync(chelsea, path.join(fixtures, 'c.cod'));
    fs.copyFileSync(chelsea, path.join(fixtures, 'q.cod'));
    fs.copyFileSync(grey, path.join(fixtures, 'bytes.bin'));
    fs.writeFileSync(path.join(fixtures, 'other.bin'), 'not a picture at all');
    // A header that claims 32767 x 21845 in a small file.
    const hostile = Buffer.from(fs.readFileSync(chelsea));
    hostile.writeInt16LE(32767, 16);
    hostile.writeInt16LE(21845, 18);
    fs.writeFileSync(path.join(fixtures, 'hostile.cod'), hostile);
    fs.writeFileSync(path.join(fixtures, 'frame.html'), '<!doctype html><body style="margin:0"><embed id="inFrame" type="image/zyn-cod" src="c.cod" width="64" height="48">');
    fs.writeFileSync(path.join(fixtures, 'page.html'), `<!doctype html><meta charset="utf-8"><title>1997</title>
<meta name="quorvane" content="size-cap=2048, lazy-margin=20000px">
<style>body{margin:8px;width:800px} .cb{width:800px;height:400px} .photo{outline:1px dashed red} td{padding:0}</style>
<script type="module" src="/quorvane.js"></script>
${cases.map((c) => `<div class="case">${c.html}</div>`).join('\n')}
<div class="case"><img id="hostile" src="hostile.cod"></div>
<div class="case"><iframe id="frame" src="frame.html" width="100" height="80"></iframe></div>`);
    server = await serve(web, fixtures, {
      routes: {
        '/web/19970101000000im_/http://example.com/a.cod': { file: chelsea, type: 'image/zyn-cod' },
        '/fixtures/served-as-cod': { file: grey, type: 'Image/Zyn-Cod; version=2.4' },
      },
    });
    browser = await launchChromium();
    page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 800 });
    const seen = [];
    await page.exposeFunction('seen', (e) => seen.push(e));
    await page.evaluateOnNewDocument(() => {
      for (const type of ['quorvane-ready', 'quorvane-message']) document.addEventListener(type, (e) => window.seen({ type, id: e.target.parentElement?.id, detail: e.detail }), true);
    });
    await page.goto(`${server.url}fixtures/page.html`);
    const expected = cases.filter((c) => !c.left && c.box !== null).map((c) => c.id).concat('hostile');
    // Each visible case ends in a picture or a message (the fallback ones in their fallback).
    for (let i = 0; i < 400; ++i) {
      if (expected.every((id) => seen.some((s) => s.id === id)) && seen.filter((s) => s.detail?.fallback).length === 2) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    page.seenEvents = seen;
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  test('each variant gets the box and visibility its browser gave it, with its attributes and CSS', async () => {
    const measured = await page.evaluate((list) => list.map((c) => {
      const e = document.getElementById(c.id);
      if (!e) return { id: c.id, missing: true };
      const r = e.getBoundingClientRect();
      const cs = getComputedStyle(e);
      const style = Object.fromEntries(Object.keys(c.style || {}).map((k) => [k, cs[k]]));
      const attributes = Object.fromEntries(Object.keys(c.attributes || {}).map((k) => [k, e.getAttribute(k)]));
      return { id: c.id, tag: e.localName, box: [Math.round(r.width), Math.round(r.height)], display: cs.display, style, attributes };
    }), cases.filter((c) => !c.fallback).map(({ id, style, attributes }) => ({ id, style, attributes })));
    for (const m of measured) {
      const c = cases.find((x) => x.id === m.id);
      assert.ok(!m.missing, `${c.id}: the id is kept`);
      if (c.left) {
        assert.equal(m.tag, 'embed', `${c.id} is left alone`);
        continue;
      }
      assert.equal(m.tag, 'span', `${c.id} is replaced`);
      if (c.box === null) {
        assert.equal(m.display, 'none', c.id);
        assert.deepEqual(m.box, [0, 0], c.id);
      } else {
        assert.deepEqual(m.box, c.box, c.id);
      }
      if (c.style) assert.deepEqual(m.style, c.style, c.id);
      if (c.attributes) assert.deepEqual(m.attributes, c.attributes, c.id);
    }
    // Floats float: the right-aligned window sits at the right edge of the body's 800 px.
    const right = await page.$eval('#alignRight', (e) => e.getBoundingClientRect().right);
    assert.equal(Math.round(right), 808);
  });

  test('hidden windows are not decoded', async () => {
    const ready = page.seenEvents.filter((s) => s.type === 'quorvane-ready').map((s) => s.id);
    for (const id of ['hiddenTrue', 'hiddenYes', 'hiddenBare']) assert.ok(!ready.includes(id), `${id} is not decoded`);
  });

  test('fallback content and NOEMBED show only when the picture cannot be', async () => {
    const shown = await page.evaluate(() => ({
      fallback: document.querySelector('.fb')?.innerText, unused: document.querySelector('.fb2'),
      noembed: document.querySelector('#noembedWrap b')?.innerText,
      boxes: document.querySelectorAll('#fallback .quorvane-box, #noembed .quorvane-box').length,
    }));
    assert.equal(shown.fallback, 'No picture here');
    assert.equal(shown.unused, null);
    assert.equal(shown.noembed, 'Get the plug-in');
    assert.equal(shown.boxes, 0);
  });

  test('a header that claims 32767 x 21845 gets a message, not a page-sized canvas', async () => {
    const result = await page.evaluate(() => {
      const e = document.getElementById('hostile');
      const r = e.getBoundingClientRect();
      return { box: [r.width, r.height], text: e.querySelector('.quorvane-text')?.textContent,
        canvas: [e.querySelector('canvas').width, e.querySelector('canvas').height],
        page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight] };
    });
    assert.equal(result.text, 'There is not enough free memory to decompress file.');
    assert.ok(result.box[0] < 400 && result.box[1] < 200, `box ${result.box}`);
    assert.deepEqual(result.canvas, [0, 0]);
    assert.ok(result.page[0] <= 1000, `page width ${result.page[0]}`);
  });

  test('a same-origin frame\'s COD element is taken over by the top page\'s script', async () => {
    const inFrame = await page.evaluate(() => {
      const doc = document.getElementById('frame').contentDocument;
      const e = doc.getElementById('inFrame');
      return e && { tag: e.localName, width: e.querySelector('canvas')?.width };
    });
    assert.deepEqual(inFrame, { tag: 'span', width: 64 });
  });

  test('a percent-sized window shows the module\'s window at its resolved size', async () => {
    for (const id of ['pct50', 'cell']) {
      const shown = await page.evaluate((id) => {
        const canvas = document.querySelector(`#${id} > canvas`);
        return { width: canvas.width, height: canvas.height,
          data: Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data) };
      }, id);
      const native = moduleWindow(chelsea, { width: shown.width, height: shown.height });
      assert.equal(shown.data.findIndex((v, i) => v !== native.window.data[i]), -1, `${id}: pixels differ`);
    }
  });
});
