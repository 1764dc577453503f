// Native against WebAssembly, side by side in one run: the fastest decode time of every sample in
// the native library (native_decode_times), in node and in Chromium for the SIMD128 and the plain
// build, in true colour and on the palette path; and the gzipped size of what a page loads.
// Usage: node web/bench/compare.mjs [--update-readme]   (QUORVANE_NATIVE_BUILD: the native build)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { loadCodec } from '../codec.js';
import { samples, scratch, top, web } from '../test/support/native.mjs';
import { launchChromium, serve } from '../test/support/server.mjs';
import { decodeMicroseconds } from './timing.js';

const build = path.resolve(top, process.env.QUORVANE_NATIVE_BUILD || 'build');
const kinds = ['simd', 'plain'];
const modes = [{ name: 'true colour', palette: false }, { name: 'palette', palette: true }];

// cpu: a QUORVANE_CPU setting ('plain': the native library without its SIMD kernels), or none.
function native(palette, cpu) {
  const args = [...(palette ? ['--palette'] : []), ...samples];
  const env = { ...process.env };
  if (cpu) env.QUORVANE_CPU = cpu;
  else delete env.QUORVANE_CPU;
  const out = execFileSync(path.join(build, 'web/bench/quorvane_decode_times'), args, { encoding: 'utf8', env });
  return Object.fromEntries(out.trim().split('\n').map((l) => { const [f, us] = l.split(' '); return [f, Number(us)]; }));
}

async function inNode(kind, palette) {
  const codec = await loadCodec(fs.readFileSync(path.join(web, `quorvane-${kind}.wasm`)));
  return Object.fromEntries(samples.map((f) => [f, decodeMicroseconds(codec, fs.readFileSync(f), { palette })]));
}

async function inChromium(browser, url, kind, palette) {
  const page = await browser.newPage();
  await page.goto(`${url}fixtures/bench.html`);
  const names = samples.map((f) => path.basename(f));
  const times = await page.evaluate(async (kind, names, palette) => {
    const { loadCodec } = await import('/codec.js');
    const { decodeMicroseconds } = await import('/bench/timing.js');
    const codec = await loadCodec(new URL(`/quorvane-${kind}.wasm`, location.href));
    const result = [];
    for (const name of names) {
      const bytes = new Uint8Array(await (await fetch(`/fixtures/${name}`)).arrayBuffer());
      result.push(decodeMicroseconds(codec, bytes, { palette }));
    }
    return result;
  }, kind, names, palette);
  await page.close();
  return Object.fromEntries(samples.map((f, i) => [f, times[i]]));
}

// What the drop-in loads: its scripts and one of the builds, each gzipped as a server sends it.
export function pageBytes(kind) {
  const files = ['quorvane.js', 'markup.js', 'chunks.js', 'decoder.js', 'worker.js', 'codec.js', 'window.js', `quorvane-${kind}.wasm`];
  const gz = files.map((f) => zlib.gzipSync(fs.readFileSync(path.join(web, f)), { level: 9 }).length);
  return { raw: files.reduce((n, f) => n + fs.statSync(path.join(web, f)).size, 0), gzip: gz.reduce((a, b) => a + b, 0) };
}

const fixtures = scratch('bench');
for (const f of samples) fs.copyFileSync(f, path.join(fixtures, path.basename(f)));
fs.writeFileSync(path.join(fixtures, 'bench.html'), '<!doctype html><meta charset="utf-8"><title>bench</title>');
const server = await serve(web, fixtures);
const browser = await launchChromium();
const rows = [];
const worst = {};
// Three rounds, the fastest of each cell: other work on the machine only ever adds time.
const ROUNDS = Number(process.env.QUORVANE_BENCH_ROUNDS || 3);
const fastest = (a, b) => (a ? Object.fromEntries(Object.keys(b).map((f) => [f, Math.min(a[f], b[f])])) : b);
try {
  for (const mode of modes) {
    let n = null, nPlain = null;
    const w = {};
    for (let round = 0; round < ROUNDS; ++round) {
      n = fastest(n, native(mode.palette));
      nPlain = fastest(nPlain, native(mode.palette, 'plain'));
      for (const kind of kinds) {
        w[`node-${kind}`] = fastest(w[`node-${kind}`], await inNode(kind, mode.palette));
        w[`chromium-${kind}`] = fastest(w[`chromium-${kind}`], await inChromium(browser, server.url, kind, mode.palette));
      }
    }
    for (const f of samples) {
      const cells = Object.keys(w).map((k) => {
        const ratio = w[k][f] / n[f];
        worst[k] = Math.max(worst[k] || 0, ratio);
        return `${(w[k][f] / 1000).toFixed(2)} (${ratio.toFixed(2)}×)`;
      });
      const plainToPlain = (w['node-plain'][f] / nPlain[f]).toFixed(2);
      rows.push(`| ${path.basename(f, '.cod')} | ${mode.name} | ${(n[f] / 1000).toFixed(2)} | ${cells.join(' | ')} | ` +
        `${(nPlain[f] / 1000).toFixed(2)} (node plain ${plainToPlain}×) |`);
    }
  }
} finally {
  await browser.close();
  await server.close();
  fs.rmSync(fixtures, { recursive: true, force: true });
}

const sizes = Object.fromEntries(kinds.map((k) => [k, pageBytes(k)]));
const chromium = execFileSync(process.env.CHROMIUM || '/usr/bin/chromium', ['--version'], { encoding: 'utf8' }).trim();
const table = [
  `Measured ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC; node ${process.version}, ${chromium}. ` +
    `Milliseconds per decode (the fastest of 25 batches in each of ${ROUNDS} rounds), ratio to native in brackets.`,
  '',
  '| sample | output | native ms | node SIMD ms | Chromium SIMD ms | node plain ms | Chromium plain ms | native without SIMD ms |',
  '|---|---|---:|---:|---:|---:|---:|---:|',
  ...rows,
  '',
  `Worst ratio to native: SIMD ${Math.max(worst['node-simd'], worst['chromium-simd']).toFixed(2)}× ` +
    `(node ${worst['node-simd'].toFixed(2)}×, Chromium ${worst['chromium-simd'].toFixed(2)}×; target 1.25×), ` +
    `plain ${Math.max(worst['node-plain'], worst['chromium-plain']).toFixed(2)}× ` +
    `(node ${worst['node-plain'].toFixed(2)}×, Chromium ${worst['chromium-plain'].toFixed(2)}×; target 1.6×). ` +
    'The last column is the native library held to its plain kernels (QUORVANE_CPU=plain), against which the ' +
    'plain build is measured in brackets.',
  `What a page loads (scripts and one build), gzipped: SIMD ${(sizes.simd.gzip / 1024).toFixed(1)} KiB, ` +
    `plain ${(sizes.plain.gzip / 1024).toFixed(1)} KiB (target 60 KB); uncompressed ${(sizes.simd.raw / 1024).toFixed(1)} / ` +
    `${(sizes.plain.raw / 1024).toFixed(1)} KiB.`,
].join('\n');
console.log(table);

if (process.argv.includes('--update-readme')) {
  const readme = path.join(top, 'README.md');
  const text = fs.readFileSync(readme, 'utf8');
  const begin = '<!-- web benchmark -->', end = '<!-- end web benchmark -->';
  const at = text.indexOf(begin), until = text.indexOf(end);
  if (at < 0 || until < 0) throw new Error('README.md has no web benchmark markers');
  fs.writeFileSync(readme, `${text.slice(0, at + begin.length)}\n${table}\n${text.slice(until)}`);
}
