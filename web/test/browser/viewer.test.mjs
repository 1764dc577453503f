// The viewer page opens a COD file and saves a PNG equal to `cod decode`'s; decodes run in the
// worker, so the page goes on running tasks while a large file decodes; files dropped anywhere are
// opened and listed, zoom and fullscreen work from the keyboard, the layout holds at 320 px and in
// dark mode.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { firstDifference, patternPnm, readPng } from '../support/images.mjs';
import { cod, nativeDecode, samples, scratch, web } from '../support/native.mjs';
import { launchChromium, serve } from '../support/server.mjs';

let server, browser, fixtures;

describe('the viewer page and the worker in Chromium', () => {
  before(async () => {
    fixtures = scratch('viewer');
    fs.writeFileSync(path.join(fixtures, 'large.ppm'), patternPnm(2400, 1800, false, 7));
    execFileSync(cod, ['encode', path.join(fixtures, 'large.ppm'), '-o', path.join(fixtures, 'large.cod'), '--quality', '40']);
    fs.writeFileSync(path.join(fixtures, 'api.html'), '<!doctype html><meta charset="utf-8"><title>API</title>');
    server = await serve(web, fixtures);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  test('the viewer opens a file and saves a PNG equal to cod decode\'s', async () => {
    const page = await browser.newPage();
    const downloads = path.join(fixtures, 'downloads');
    fs.mkdirSync(downloads);
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.goto(`${server.url}viewer.html`);
    for (const file of [samples.find((s) => s.includes('chelsea-odd')), samples.find((s) => s.includes('page-grey'))]) {
      const input = await page.$('#file');
      await input.uploadFile(file);
      await page.waitForFunction(() => document.body.dataset.state === 'shown' && !document.getElementById('save').disabled);
      const levels = await page.$$eval('#previews canvas', (c) => c.length);
      assert.ok(levels > 0, 'previews shown');
      await page.click('#save');
      const saved = path.join(downloads, `${path.basename(file, '.cod')}.png`);
      for (let i = 0; i < 200 && !fs.existsSync(saved); ++i) await new Promise((r) => setTimeout(r, 50));
      const png = readPng(fs.readFileSync(saved));
      assert.equal(firstDifference(png, nativeDecode(file, {}, fixtures).picture), -1, path.basename(file));
      await page.evaluate(() => { document.body.dataset.state = ''; });
    }
    await page.close();
  });

  test('the page runs tasks while the worker decodes a large file', async () => {
    const page = await browser.newPage();
    await page.goto(`${server.url}fixtures/api.html`);
    const result = await page.evaluate(async () => {
      const { decode } = await import('/decoder.js');
      const bytes = new Uint8Array(await (await fetch('/fixtures/large.cod')).arrayBuffer());
      let ticks = 0, running = true, ticksAtFirstPreview = -1;
      const tick = () => { if (running) { ++ticks; setTimeout(tick, 0); } };
      const decoding = decode(bytes, { onPreview: () => { if (ticksAtFirstPreview < 0) ticksAtFirstPreview = ticks; } });
      const ticksAtStart = ticks;
      tick();
      const picture = await decoding;
      running = false;
      return { ticksAtStart, ticks, ticksAtFirstPreview, width: picture.width, height: picture.height };
    });
    assert.deepEqual([result.width, result.height], [2400, 1800]);
    // A decode on the page's own thread would run to its end before any task: no ticks.
    assert.equal(result.ticksAtStart, 0);
    assert.ok(result.ticks >= 2, `the page ran ${result.ticks} tasks during the decode`);
    await page.close();
  });

  test('decode() rejects with the library\'s code and message', async () => {
    const page = await browser.newPage();
    await page.goto(`${server.url}fixtures/api.html`);
    const error = await page.evaluate(async () => {
      const { decode, QuorvaneError } = await import('/decoder.js');
      try {
        await decode(new TextEncoder().encode('ZYN2.7aZ not a file of ours, just its tag'));
        return null;
      } catch (e) {
        return { isQuorvane: e instanceof QuorvaneError, code: e.code, message: e.message };
      }
    });
    const file = path.join(fixtures, 'v27.cod');
    fs.writeFileSync(file, 'ZYN2.7aZ not a file of ours, just its tag');
    assert.deepEqual(error, { isQuorvane: true, code: 4, message: nativeDecode(file, {}, fixtures).refusal });
    await page.close();
  });

describe('the viewer page\'s habits', () => {
  let page;
  const picture = () => page.evaluate(() => {
    const c = document.getElementById('picture');
    const r = c.getBoundingClientRect(), s = document.getElementById('stage').getBoundingClientRect();
    return { css: [Math.round(r.width), Math.round(r.height)], left: r.left - s.left, top: r.top - s.top, natural: [c.width, c.height] };
  });
  before(async () => {
    page = await browser.newPage();
    await page.setViewport({ width: 900, height: 700 });
    await page.goto(`${server.url}viewer.html`);
  });
  after(() => page?.close());

  // Drops a file of fixtures/ on an element as a browser does: dragenter, dragover, drop.
  const drop = (selector, name) => page.evaluate(async (selector, name) => {
    const bytes = new Uint8Array(await (await fetch(`/fixtures/${name}`)).arrayBuffer());
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    const target = document.querySelector(selector);
    const results = ['dragenter', 'dragover', 'drop'].map((type) => {
      const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    });
    return results;
  }, selector, name);
  const shownName = () => page.$eval('#picture', (c) => c.getAttribute('aria-label'));

  test('a file dropped anywhere is opened by the page, not the browser; the dropped files are listed', async () => {
    fs.copyFileSync(samples.find((s) => s.includes('chelsea-odd')), path.join(fixtures, 'chelsea.cod'));
    assert.deepEqual(await drop('header h1', 'large.cod'), [true, true, true]);
    await page.waitForFunction(() => document.body.dataset.state === 'shown');
    await page.evaluate(() => { document.body.dataset.state = ''; });
    await drop('aside', 'chelsea.cod');
    await page.waitForFunction(() => document.body.dataset.state === 'shown');
    assert.equal(await shownName(), 'chelsea.cod');
    assert.deepEqual(await page.$$eval('#files button', (b) => b.map((x) => x.textContent)), ['large.cod', 'chelsea.cod']);
    await page.evaluate(() => { document.body.dataset.state = ''; });
    await page.click('#files li:first-child button');
    await page.waitForFunction(() => document.body.dataset.state === 'shown');
    assert.equal(await shownName(), 'large.cod');
  });

  test('zoom: a large picture starts fitted; 1:1 scrolls to its every edge; in and out step; keys work', async () => {
    let p = await picture();
    assert.deepEqual(p.natural, [2400, 1800]);
    assert.ok(p.css[0] < 900 && p.css[0] > 300, `fitted at ${p.css}`);
    await page.focus('#stage');
    await page.keyboard.press('1');
    p = await picture();
    assert.deepEqual(p.css, [2400, 1800]);
    const edges = await page.evaluate(() => {
      const stage = document.getElementById('stage'), c = document.getElementById('picture');
      stage.scrollTo(0, 0);
      const s = stage.getBoundingClientRect();
      const topLeft = [c.getBoundingClientRect().left - s.left, c.getBoundingClientRect().top - s.top];
      stage.scrollTo(1e6, 1e6);
      const r = c.getBoundingClientRect();
      return { topLeft, bottomRight: [Math.round(r.right - (s.left + stage.clientLeft + stage.clientWidth)),
        Math.round(r.bottom - (s.top + stage.clientTop + stage.clientHeight))] };
    });
    // At the start the picture's left and top edges show (the border aside), at the end its right and bottom.
    assert.ok(edges.topLeft[0] >= 0 && edges.topLeft[0] <= 2 && edges.topLeft[1] >= 0 && edges.topLeft[1] <= 2, `${edges.topLeft}`);
    assert.deepEqual(edges.bottomRight, [0, 0]);
    await page.keyboard.press('+');
    assert.deepEqual((await picture()).css, [3000, 2250]);
    await page.keyboard.press('-');
    await page.keyboard.press('-');
    assert.deepEqual((await picture()).css, [1920, 1440]);
    await page.keyboard.press('0');
    assert.ok((await picture()).css[0] < 900);
    assert.equal(await page.$eval('#zoomFit', (b) => b.getAttribute('aria-pressed')), 'true');
  });

  test('fullscreen with f', async () => {
    await page.focus('#stage');
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.fullscreenElement?.id === 'stage', { timeout: 5000 });
    await page.keyboard.press('f');
    await page.waitForFunction(() => !document.fullscreenElement, { timeout: 5000 });
  });

  test('from 320 px wide nothing overflows the page; dark screens get the dark colours', async () => {
    await page.setViewport({ width: 320, height: 640 });
    await page.keyboard.press('0');
    const narrow = await page.evaluate(() => ({ width: document.documentElement.scrollWidth,
      stage: document.getElementById('stage').getBoundingClientRect().width, picture: document.getElementById('picture').getBoundingClientRect().width }));
    assert.ok(narrow.width <= 320, `page ${narrow.width} px wide`);
    assert.ok(narrow.stage > 250 && narrow.picture <= narrow.stage, JSON.stringify(narrow));
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
    const light = await background();
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    const dark = await background();
    const lum = (c) => c.match(/\d+/g).slice(0, 3).reduce((a, b) => a + Number(b), 0);
    assert.ok(lum(dark) < 150 && lum(light) > 600, `${light} / ${dark}`);
  });
});
});
