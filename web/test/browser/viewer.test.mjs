// The viewer page opens a COD file and saves a PNG equal to `cod decode`'s; decodes run in the
// worker, so the page goes on running tasks while a large file decodes.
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
});
