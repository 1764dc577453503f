// The native references: `cod` (decode, encode) and `codview` (the plug-in module's window) from
// the native build (QUORVANE_NATIVE_BUILD, default build/ at the top of the tree), and the files
// the tests decode: the samples, files made with `cod encode`, and damaged copies of both.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { patternPnm, readPng, readPnm } from './images.mjs';

export const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const web = path.join(top, 'web');
const build = path.resolve(top, process.env.QUORVANE_NATIVE_BUILD || 'build');
export const cod = path.join(build, 'tools/cod');
export const codview = path.join(build, 'tools/codview');

export function scratch(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `quorvane-${name}-`));
}

// `cod decode`: {picture} or {refusal: reason after "cod: FILE: "}, and whether it warned of a cut.
export function nativeDecode(file, { palette = false, dither = true } = {}, dir = scratch('decode')) {
  const out = path.join(dir, `${path.basename(file)}-${palette}-${dither}.ppm`);
  const args = ['decode', file, '-o', out];
  if (palette) args.push('--palette');
  if (!dither) args.push('--no-dither');
  const run = spawnSync(cod, args, { encoding: 'latin1' });
  const lines = run.stderr.split('\n').filter(Boolean);
  const prefix = `cod: ${file}: `;
  if (run.status !== 0) return { refusal: lines[lines.length - 1].slice(prefix.length) };
  const picture = readPnm(fs.readFileSync(out));
  fs.rmSync(out);
  return { picture, truncated: lines.some((l) => l.includes('warning: truncated')) };
}

// The module's window as `codview` writes it, and its incremental previews (frames) when asked.
export function moduleWindow(file, { width = 640, height = 480, params = [], frames = false, menu = null } = {}) {
  const dir = scratch('window');
  const args = [file, '-o', path.join(dir, 'window.png'), '--window', `${width}x${height}`];
  for (const p of params) args.push('--param', p);
  if (frames) args.push('--frames', path.join(dir, 'frames'));
  if (menu) args.push('--menu', menu);
  const run = spawnSync(codview, args, { encoding: 'latin1' });
  const result = { status: run.status, stdout: run.stdout, frames: [] };
  if (fs.existsSync(path.join(dir, 'window.png'))) result.window = readPng(fs.readFileSync(path.join(dir, 'window.png')));
  if (frames && fs.existsSync(path.join(dir, 'frames'))) {
    for (const name of fs.readdirSync(path.join(dir, 'frames')).sort())
      result.frames.push(readPng(fs.readFileSync(path.join(dir, 'frames', name))));
  }
  fs.rmSync(dir, { recursive: true, force: true });
  return result;
}

// Message boxes codview printed: [{caption, text}].
export function messageBoxes(stdout) {
  const boxes = [];
  for (const part of stdout.split(/^message box /m).slice(1)) {
    const m = part.match(/^"([^"]*)"[^\n]*:\n([\s\S]*?)(?=\n(?:frames:|$)|$)/);
    if (m) boxes.push({ caption: m[1], text: m[2].replace(/\n$/, '') });
  }
  return boxes;
}

export const samples = fs.readdirSync(path.join(top, 'samples')).filter((n) => n.endsWith('.cod')).sort()
  .map((n) => path.join(top, 'samples', n));

// Files made with our encoder: odd sizes, grey and colour, every version, restart streams, uncoded
// chrominance levels.
export const generatedCases = [
  { name: 'tiny-1x1', width: 1, height: 1, grey: false, args: ['--levels', '0'] },
  { name: 'thin-3x8-grey-2.3', width: 3, height: 8, grey: true, args: ['--version', '2.3', '--levels', '1'] },
  { name: 'odd-17x5-2.4', width: 17, height: 5, grey: false, args: ['--version', '2.4', '--levels', '2'] },
  { name: 'odd-101x77-2.3', width: 101, height: 77, grey: false, args: ['--version', '2.3'] },
  { name: 'odd-101x77-grey-2.5', width: 101, height: 77, grey: true, args: [] },
  { name: 'wide-258x33-restart', width: 258, height: 33, grey: false, args: ['--restart', '--levels', '4'] },
  { name: 'restart-grey-2.4', width: 64, height: 96, grey: true, args: ['--version', '2.4', '--restart'] },
  { name: 'chroma-uncoded-2.5', width: 120, height: 90, grey: false, args: ['--chroma-uncoded', '2', '--bpp', '0.6'] },
  { name: 'deep-7-levels', width: 200, height: 130, grey: false, args: ['--levels', '7', '--quality', '40'] },
];

export function makeGenerated(dir) {
  return generatedCases.map((c) => {
    const picture = path.join(dir, `${c.name}.${c.grey ? 'pgm' : 'ppm'}`);
    fs.writeFileSync(picture, patternPnm(c.width, c.height, c.grey, c.width * 131 + c.height));
    const file = path.join(dir, `${c.name}.cod`);
    execFileSync(cod, ['encode', picture, '-o', file, ...c.args], { stdio: ['ignore', 'ignore', 'pipe'] });
    return file;
  });
}

// Damaged copies: cut short at several points (inside the header, inside a plane, just before the
// end) and with bytes changed (header fields, coded data).
export function makeDamaged(dir, files) {
  const made = [];
  for (const file of files) {
    const bytes = fs.readFileSync(file);
    const base = path.basename(file, '.cod');
    const write = (suffix, data) => {
      const p = path.join(dir, `${base}-${suffix}.cod`);
      fs.writeFileSync(p, data);
      made.push(p);
    };
    for (const cut of [12, 40, Math.floor(bytes.length / 2), bytes.length - 9, bytes.length - 1])
      if (cut > 0 && cut < bytes.length) write(`cut${cut}`, bytes.subarray(0, cut));
    for (const [at, value] of [[5, 0x36], [16, 0xff], [28, 0x00], [Math.floor(bytes.length * 0.6), 0x5a],
      [bytes.length - 3, 0xa5]]) {
      if (at >= bytes.length) continue;
      const changed = Buffer.from(bytes);
      changed[at] ^= value;
      write(`byte${at}`, changed);
    }
  }
  return made;
}
