// What the drop-in's windows cost in Chromium: how long a new small picture waits when twelve
// large ones (4000 x 3000) were just removed (their decodes cancelled) against a page with nothing
// else and a page where the twelve stay; and the decoder worker's WebAssembly heap after one
// 4000 x 3000 picture, whether the worker is ended after it, and what a 55 KB file whose header says
// 7000 x 5000 costs (refused by the page's limits from its header).
// Usage: node web/bench/lifecycle.mjs [--update-readme]   (QUORVANE_NATIVE_BUILD: the native build)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { patternPnm } from '../test/support/images.mjs';
import { cod, samples, scratch, top, web } from '../test/support/native.mjs';
import { launchChromium, serve } from '../test/support/server.mjs';

const fixtures = scratch('lifecycle-bench');
const encode = (name, width, height, args) => {
  const picture = path.join(fixtures, `${name}.ppm`);
  fs.writeFileSync(picture, patternPnm(width, height, false, width));
  execFileSync(cod, ['encode', picture, '-o', path.join(fixtures, `${name}.cod`), ...args], { stdio: 'ignore' });
  fs.rmSync(picture);
};
encode('large', 4000, 3000, ['--size', '200000']);
encode('huge', 7000, 5000, ['--size', '55000']);
fs.copyFileSync(samples.find((s) => s.includes('chelsea')), path.join(fixtures, 'small.cod'));
fs.writeFileSync(path.join(fixtures, 'page.html'), `<!doctype html><meta charset="utf-8"><title>bench</title>
<script type="module" src="/quorvane.js"></script>
<script>window.readyAt = {}; document.addEventListener('quorvane-ready', (e) => { window.readyAt[e.target.parentElement.id] = performance.now(); });
document.addEventListener('quorvane-message', (e) => { window.readyAt[e.target.parentElement.id] = performance.now(); });</script><body>`);

const server = await serve(web, fixtures);
const browser = await launchChromium();
const ROUNDS = Number(process.env.QUORVANE_BENCH_ROUNDS || 3);

// ms from inserting the small element to its picture; before it, twelve large ones inserted and
// (remove) taken out again once the first of them is decoding.
async function smallWait(large, remove) {
  const page = await browser.newPage();
  await page.goto(`${server.url}fixtures/page.html`);
  const ms = await page.evaluate(async (large, remove) => {
    await import('/quorvane.js');
    const until = (test) => new Promise((resolve) => { const check = () => (test() ? resolve() : setTimeout(check, 2)); check(); });
    if (large) {
      const { onWorkerEvent } = await import('/decoder.js');
      let started = false;
      onWorkerEvent((e) => { if (e.type === 'started') started = true; });
      const html = Array.from({ length: 12 }, (_, i) => `<embed id="big${i}" type="image/zyn-cod" src="large.cod" width="200" height="150">`);
      document.body.insertAdjacentHTML('beforeend', `<div id="bigs">${html.join('')}</div>`);
      await until(() => started);
      await new Promise((r) => setTimeout(r, 50));
      if (remove) document.getElementById('bigs').remove();
    }
    const t0 = performance.now();
    document.body.insertAdjacentHTML('beforeend', '<embed id="small" type="image/zyn-cod" src="small.cod" width="90" height="60">');
    await until(() => window.readyAt.small);
    return window.readyAt.small - t0;
  }, large, remove);
  await page.close();
  return ms;
}

async function memory() {
  const page = await browser.newPage();
  await page.goto(`${server.url}fixtures/page.html`);
  const result = await page.evaluate(async () => {
    const { configure } = await import('/quorvane.js');
    const { onWorkerEvent, workerCount } = await import('/decoder.js');
    const until = (test) => new Promise((resolve) => { const check = () => (test() ? resolve() : setTimeout(check, 5)); check(); });
    const heaps = [];
    onWorkerEvent((e) => { if (e.type === 'done') heaps.push(e.heapBytes); });
    const settings = configure({ workers: 1 });
    document.body.insertAdjacentHTML('beforeend', '<embed id="large" type="image/zyn-cod" src="large.cod" width="200" height="150">');
    await until(() => heaps.length === 1);
    await new Promise((r) => setTimeout(r, 100));
    const workersAfter = workerCount();
    document.body.insertAdjacentHTML('beforeend', '<embed id="huge" type="image/zyn-cod" src="huge.cod" width="200" height="150">');
    await until(() => window.readyAt.huge);
    await new Promise((r) => setTimeout(r, 100));
    const text = document.querySelector('#huge .quorvane-text')?.textContent ?? '';
    return { large: heaps[0], hugeDecodes: heaps.length - 1, hugeText: text, workersAfter, keep: settings.keepHeapBytes };
  });
  await page.close();
  return result;
}

const best = async (run) => {
  let ms = Infinity;
  for (let i = 0; i < ROUNDS; ++i) ms = Math.min(ms, await run());
  return ms;
};
let table;
try {
  const alone = await best(() => smallWait(false, false));
  const cancelled = await best(() => smallWait(true, true));
  const kept = await best(() => smallWait(true, false));
  const m = await memory();
  const mib = (b) => (b / 1048576).toFixed(0);
  const chromium = execFileSync(process.env.CHROMIUM || '/usr/bin/chromium', ['--version'], { encoding: 'utf8' }).trim();
  table = [
    `Measured ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC; ${chromium}; the drop-in's defaults (2 workers, ` +
      `16 Mi samples, 256 MiB). Best of ${ROUNDS}.`,
    '',
    '| case | figure |',
    '|---|---:|',
    `| a new 451 x 300 picture on an empty page: ms to its picture | ${alone.toFixed(0)} |`,
    `| the same after twelve 4000 x 3000 pictures were removed (their decodes cancelled) | ${cancelled.toFixed(0)} |`,
    `| the same while the twelve stay and decode | ${kept.toFixed(0)} |`,
    `| worker heap after one 4000 x 3000 colour picture, MiB | ${mib(m.large)} |`,
    `| workers left after it (a heap beyond ${mib(m.keep)} MiB ends its worker: the memory is given back) | ${m.workersAfter} |`,
    `| decodes started for a 55 KB file whose header says 7000 x 5000 (it gets "${m.hugeText}") | ${m.hugeDecodes} |`,
  ].join('\n');
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(fixtures, { recursive: true, force: true });
}
console.log(table);

if (process.argv.includes('--update-readme')) {
  const readme = path.join(top, 'README.md');
  const text = fs.readFileSync(readme, 'utf8');
  const begin = '<!-- web lifecycle benchmark -->', end = '<!-- end web lifecycle benchmark -->';
  const at = text.indexOf(begin), until = text.indexOf(end);
  if (at < 0 || until < 0) throw new Error('README.md has no web lifecycle benchmark markers');
  fs.writeFileSync(readme, `${text.slice(0, at + begin.length)}\n${table}\n${text.slice(until)}`);
}
