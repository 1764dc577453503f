// A web archive replayed by ReplayWeb.page (the npm release, packed and checked against its
// integrity) in headless Chromium, with the drop-in injected into the replayed pages as replay tools
// inject scripts (a classic script tag): a 1997 page's EMBED, OBJECT and IMG of COD files, kept in a
// WARC made here, each show the module's window for their box, pixel for pixel, at the archive's
// rewritten URLs, including the <img type="image/zyn-cod"> that replay engines make of an embed;
// and the same archive after cod migrate --warc added its conversion records.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { cod, moduleWindow, nativeDecode, samples, scratch, web } from '../support/native.mjs';
import { launchChromium, serve } from '../support/server.mjs';

const REPLAY_PACKAGE = 'replaywebpage@2.5.3';
const REPLAY_INTEGRITY = 'sha512-nCj2PSON3BxeSJKE8AsYPyULv0XPZKJWfy4l9PyQre9SqwLZ+WKZVs/sfLqPOQ4GrH+0YkjbwOhr8cSTH08gsQ==';

// The replay package's files (sw.js, ui.js), packed from the npm registry once into a cache beside
// node_modules and refused unless the tarball has the integrity the registry published.
function replayPackage() {
  const cache = path.join(web, 'node_modules', '.quorvane-replay');
  const unpacked = path.join(cache, 'package');
  if (fs.existsSync(path.join(unpacked, 'sw.js'))) return unpacked;
  fs.mkdirSync(cache, { recursive: true });
  execFileSync('npm', ['pack', REPLAY_PACKAGE, '--silent', '--pack-destination', cache], { stdio: 'ignore' });
  const tarball = path.join(cache, fs.readdirSync(cache).find((n) => n.endsWith('.tgz')));
  const digest = 'sha512-' + crypto.createHash('sha512').update(fs.readFileSync(tarball)).digest('base64');
  if (digest !== REPLAY_INTEGRITY) {
    fs.rmSync(cache, { recursive: true, force: true });
    throw new Error(`${REPLAY_PACKAGE}: the packed tarball's integrity ${digest} is not the published one`);
  }
  execFileSync('tar', ['xzf', tarball, '-C', cache]);
  return unpacked;
}

// WARC/1.0 records of HTTP responses, as a crawler of the time would have kept them.
function warcRecord(type, uri, block, contentType, n) {
  const id = `<urn:uuid:00000000-0000-4000-8000-${String(n).padStart(12, '0')}>`;
  const head = `WARC/1.0\r\nWARC-Type: ${type}\r\nWARC-Record-ID: ${id}\r\nWARC-Date: 1997-06-01T12:00:${String(n % 60).padStart(2, '0')}Z\r\n` +
    `WARC-Target-URI: ${uri}\r\nContent-Type: ${contentType}\r\nContent-Length: ${block.length}\r\n\r\n`;
  return Buffer.concat([Buffer.from(head, 'latin1'), block, Buffer.from('\r\n\r\n')]);
}

function httpResponse(body, contentType) {
  const head = `HTTP/1.0 200 OK\r\nServer: NCSA/1.5\r\nContent-Type: ${contentType}\r\nContent-Length: ${body.length}\r\n\r\n`;
  return Buffer.concat([Buffer.from(head, 'latin1'), body]);
}

const sample = (part) => samples.find((s) => s.includes(part));
// The pictures of the archived page: id, file, its archived name and Content-Type, the element.
const pictures = [
  { id: 'embedded', file: sample('chelsea'), name: 'cat.cod', type: 'image/zyn-cod', width: 451, height: 300,
    html: (src) => `<EMBED ID="embedded" SRC="${src}" TYPE="image/zyn-cod" WIDTH=451 HEIGHT=300>` },
  { id: 'object', file: sample('page-grey'), name: 'page.cod', type: 'image/zyn-cod', width: 192, height: 96,
    html: (src) => `<OBJECT ID="object" DATA="${src}" TYPE="image/zyn-cod" WIDTH=192 HEIGHT=96></OBJECT>` },
  { id: 'image', file: sample('color-restart'), name: 'colours.cod', type: 'application/octet-stream', width: 371, height: 370,
    html: (src) => `<IMG ID="image" SRC="${src}" WIDTH=371 HEIGHT=370 ALT="colours">` },
  // What replay engines make of an <embed type="image/...">.
  { id: 'rewritten', file: sample('coffee'), name: 'coffee.cod', type: 'image/zyn-cod', width: 600, height: 400,
    html: (src) => `<img id="rewritten" type="image/zyn-cod" src="${src}" width="600" height="400">` },
];

let server, browser, fixtures, frame;

// The replayed page of an archive page (site.html, converted.html): a frame inside the replay
// element's frames. The replay may load it more than once while it starts, so look again until the
// page's pictures have their windows.
async function replayed(name) {
  const tab = await browser.newPage();
  await tab.setViewport({ width: 1100, height: 1700 });
  await tab.goto(`${server.url}fixtures/${name}.html`);
  const ids = pictures.map((p) => p.id);
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    const found = tab.frames().find((f) => f.url().endsWith('/http://example.com/'));
    const ready = await found?.evaluate((all) => all.every((id) => document.querySelector(`#${id} canvas`)), ids)
      .catch(() => false);
    if (ready) return found;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`${name}: no replayed page with the pictures among ${tab.frames().map((f) => f.url()).join(', ')}`);
}

// Each picture's canvas against the module's window at the canvas's size (the canvas is drawn at
// device pixels: the replay reports the pixel ratio of the capture).
async function checkPictures(replayedFrame) {
  for (const p of pictures) {
    const shown = await replayedFrame.waitForFunction((id) => {
      const canvas = document.querySelector(`#${id} canvas`);
      if (!canvas || !canvas.width) return null;
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      if (!data.some((v, i) => i % 4 !== 3 && v !== 0)) return null;
      const box = document.getElementById(id).getBoundingClientRect();
      return { width: canvas.width, height: canvas.height, box: [box.width, box.height], data: Array.from(data) };
    }, { timeout: 30000, polling: 250 }, p.id).then((handle) => handle.jsonValue());
    assert.deepEqual(shown.box, [p.width, p.height], p.id);
    const ratio = shown.width / p.width;
    assert.ok(ratio >= 1 && Number.isInteger(ratio) && shown.height === p.height * ratio, `${p.id}: ${shown.width} x ${shown.height}`);
    const native = moduleWindow(p.file, { width: shown.width, height: shown.height });
    const differing = shown.data.findIndex((v, i) => v !== native.window.data[i]);
    assert.equal(differing, -1, `${p.id}: pixel ${Math.floor(differing / 4)} differs`);
    // A box of the picture's own size holds cod decode's pixels at 1:1, each drawn over ratio x ratio
    // device pixels.
    const { picture } = nativeDecode(p.file);
    if (picture.width !== p.width || picture.height !== p.height) continue;
    for (let y = 0; y < p.height; ++y) {
      for (let x = 0; x < p.width; ++x) {
        const at = 4 * (y * ratio * shown.width + x * ratio), want = 4 * (y * p.width + x);
        for (let c = 0; c < 4; ++c) {
          if (shown.data[at + c] !== picture.data[want + c]) assert.fail(`${p.id}: pixel ${x}, ${y} is not cod decode's`);
        }
      }
    }
    checkedAtOneToOne.push(p.id);
  }
}
const checkedAtOneToOne = [];

describe('a web archive replayed with the drop-in injected', () => {
  before(async () => {
    fixtures = scratch('replay');
    const replay = replayPackage();
    const page = Buffer.from(`<HTML><HEAD><TITLE>Our pictures</TITLE></HEAD><BODY BGCOLOR="#FFFFFF">
<H1>Our pictures</H1>
${pictures.map((p) => p.html(`images/${p.name}`)).join('\n<P>\n')}
</BODY></HTML>`, 'latin1');
    let n = 0;
    const records = [warcRecord('response', 'http://example.com/', httpResponse(page, 'text/html'), 'application/http; msgtype=response', ++n)];
    for (const p of pictures) {
      records.push(warcRecord('response', `http://example.com/images/${p.name}`, httpResponse(fs.readFileSync(p.file), p.type),
        'application/http; msgtype=response', ++n));
    }
    fs.writeFileSync(path.join(fixtures, 'site.warc'), Buffer.concat(records));
    // The same archive migrated: conversion records with PNG copies beside the original records.
    execFileSync(cod, ['migrate', '--warc', 'site.warc', '-o', 'converted.warc'], { cwd: fixtures, stdio: 'ignore' });
    // The archive's own pages: the replay element, its service worker under /replay/, and the
    // drop-in's files beside it, where the worker lets the replayed pages load them.
    const injected = 'quorvane/quorvane-classic.js';
    for (const warc of ['site', 'converted']) {
      fs.writeFileSync(path.join(fixtures, `${warc}.html`), `<!doctype html><meta charset="utf-8"><title>Archive</title>
<script src="/ui.js"></script>
<replay-web-page source="/fixtures/${warc}.warc" url="http://example.com/" replaybase="/replay/" embed="replayonly"
  swName="sw.js?injectScripts=${injected}&allowProxyPaths=quorvane/&serveIndex=1&_="
  style="display:block;width:1000px;height:1600px"></replay-web-page>`);
    }
    const routes = { '/ui.js': { file: path.join(replay, 'ui.js') }, '/replay/ui.js': { file: path.join(replay, 'ui.js') },
      '/replay/sw.js': { file: path.join(replay, 'sw.js') } };
    for (const name of fs.readdirSync(web)) {
      if (/\.(js|wasm)$/.test(name)) routes[`/replay/quorvane/${name}`] = { file: path.join(web, name) };
    }
    server = await serve(web, fixtures, { routes });
    browser = await launchChromium();
    frame = await replayed('site');
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  test('every archived picture shows the module\'s window for its box, pixel for pixel', async () => {
    await checkPictures(frame);
    assert.deepEqual(checkedAtOneToOne, ['embedded', 'image', 'rewritten'], 'the pictures in boxes of their own size are cod decode\'s');
  });

  test('the migrated WARC, with its conversion records, replays the same', async () => {
    assert.ok(fs.readFileSync(path.join(fixtures, 'converted.warc')).includes('WARC-Type: conversion'));
    await checkPictures(await replayed('converted'));
  });

  test('the pictures came from the archive, at its rewritten URLs', async () => {
    const fetched = await frame.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
    for (const p of pictures) {
      assert.ok(fetched.some((u) => u.includes('/http://example.com/images/' + p.name)), `${p.name} in ${fetched.join(' ')}`);
    }
    assert.ok(server.requests.get('/fixtures/site.warc') > 0 && server.requests.get('/fixtures/converted.warc') > 0);
    assert.equal([...server.requests.keys()].some((k) => k.includes('example.com')), false, 'nothing went past the archive');
  });
});
