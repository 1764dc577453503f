// What a window costs, in headless Chromium: pictures far below the viewport are fetched and decoded
// only when scrolled near; removing elements cancels their decodes (queued ones dropped, the running
// one stopped with its worker), so a new element is not kept waiting; a worker whose heap has grown
// is ended after its decode and an idle one after its idle time, which gives its memory back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { patternPnm } from '../support/images.mjs';
import { cod, samples, scratch, web } from '../support/native.mjs';
import { launchChromium, serve } from '../support/server.mjs';

let server, browser, fixtures;

async function freshPage(body = '') {
  const page = await browser.newPage();
  await page.goto(`${server.url}fixtures/blank.html`);
  if (body) await page.evaluate((html) => document.body.insertAdjacentHTML('beforeend', html), body);
  return page;
}

describe('lazy decoding, cancellation and worker memory in Chromium', () => {
  before(async () => {
    fixtures = scratch('lifecycle');
    fs.writeFileSync(path.join(fixtures, 'large.ppm'), patternPnm(2400, 1800, false, 7));
    execFileSync(cod, ['encode', path.join(fixtures, 'large.ppm'), '-o', path.join(fixtures, 'large.cod'), '--quality', '40'],
      { stdio: 'ignore' });
    fs.copyFileSync(samples.find((s) => s.includes('chelsea')), path.join(fixtures, 'small.cod'));
    fs.copyFileSync(samples.find((s) => s.includes('page-grey')), path.join(fixtures, 'far.cod'));
    fs.writeFileSync(path.join(fixtures, 'blank.html'), `<!doctype html><meta charset="utf-8"><title>lifecycle</title>
<meta name="quorvane" content="workers=1"><script type="module" src="/quorvane.js"></script>
<script>window.seen = []; for (const t of ['quorvane-ready', 'quorvane-preview', 'quorvane-message'])
  document.addEventListener(t, (e) => window.seen.push({ type: t, id: e.target.parentElement.id }));</script><body>`);
    server = await serve(web, fixtures);
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  test('a picture far below the viewport is fetched only when scrolled near', async () => {
    const page = await freshPage('<div style="height:6000px"></div><embed id="far" type="image/zyn-cod" src="far.cod" width="100" height="80">');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(server.requests.get('/fixtures/far.cod'), undefined);
    await page.evaluate(() => document.getElementById('far').scrollIntoView());
    await page.waitForFunction(() => window.seen.some((s) => s.id === 'far' && s.type === 'quorvane-ready'), { timeout: 20000 });
    assert.equal(server.requests.get('/fixtures/far.cod'), 1);
    await page.close();
  });

  test('removed elements\' decodes are cancelled: a new element does not wait for them', async () => {
    const page = await freshPage();
    const result = await page.evaluate(async () => {
      const { onWorkerEvent } = await import('/decoder.js');
      const events = [];
      onWorkerEvent((e) => events.push(e.type));
      const big = [0, 1, 2, 3].map((i) => `<embed id="big${i}" type="image/zyn-cod" src="large.cod" width="240" height="180">`);
      document.body.insertAdjacentHTML('beforeend', `<div id="bigs">${big.join('')}</div>`);
      // Remove them once the first is decoding (its first preview has arrived).
      await new Promise((resolve) => {
        const check = () => (window.seen.some((s) => s.type === 'quorvane-preview') ? resolve() : setTimeout(check, 5));
        check();
      });
      document.getElementById('bigs').remove();
      document.body.insertAdjacentHTML('beforeend', '<embed id="small" type="image/zyn-cod" src="small.cod" width="90" height="60">');
      await new Promise((resolve) => {
        const check = () => (window.seen.some((s) => s.id === 'small' && s.type === 'quorvane-ready') ? resolve() : setTimeout(check, 5));
        check();
      });
      await new Promise((r) => setTimeout(r, 300));
      return { events, ready: window.seen.filter((s) => s.type === 'quorvane-ready').map((s) => s.id) };
    });
    assert.deepEqual(result.ready, ['small']);
    // The running decode's worker was ended; the one decode that finished is the small one.
    assert.equal(result.events.filter((e) => e === 'done').length, 1);
    assert.ok(result.events.includes('ended'));
    await page.close();
  });

  test('a worker is ended when its heap has grown, and when it has been idle', async () => {
    const page = await freshPage();
    const result = await page.evaluate(async () => {
      const { configure } = await import('/quorvane.js');
      const { onWorkerEvent, workerCount } = await import('/decoder.js');
      const heaps = [];
      onWorkerEvent((e) => { if (e.type === 'done') heaps.push(e.heapBytes); });
      const readyOf = (id) => new Promise((resolve) => {
        const check = () => (window.seen.some((s) => s.id === id && s.type === 'quorvane-ready') ? resolve() : setTimeout(check, 5));
        check();
      });
      configure({ keepHeapBytes: 32 * 1024 * 1024, idleMs: 60000 });
      document.body.insertAdjacentHTML('beforeend', '<embed id="large" type="image/zyn-cod" src="large.cod" width="240" height="180">');
      await readyOf('large');
      const afterLarge = workerCount();
      document.body.insertAdjacentHTML('beforeend', '<embed id="small" type="image/zyn-cod" src="small.cod" width="90" height="60">');
      await readyOf('small');
      const afterSmall = workerCount();
      configure({ idleMs: 200 });
      document.body.insertAdjacentHTML('beforeend', '<embed id="small2" type="image/zyn-cod" src="small.cod" width="45" height="30">');
      await readyOf('small2');
      await new Promise((r) => setTimeout(r, 600));
      return { heaps, afterLarge, afterSmall, afterIdle: workerCount() };
    });
    assert.ok(result.heaps[0] > 32 * 1024 * 1024, `heap after the large picture: ${result.heaps[0]}`);
    assert.equal(result.afterLarge, 0, 'the grown worker is ended');
    assert.ok(result.heaps[1] < 32 * 1024 * 1024, `a fresh worker for the small one: ${result.heaps[1]}`);
    assert.equal(result.afterSmall, 1, 'a small heap is kept for the next decode');
    assert.equal(result.afterIdle, 0, 'an idle worker is ended');
    await page.close();
  });
});
