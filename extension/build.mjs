#!/usr/bin/env node
// Builds the extension from extension/src and web/: an unpacked folder for each browser
// (OUT/chromium, OUT/firefox) and the packages OUT/quorvane-VERSION-chromium.zip and
// OUT/quorvane-VERSION-firefox.xpi. The version is the library's (include/quorvane/quorvane.h).
// The .wasm files come from web/build-wasm. Usage: node extension/build.mjs [OUT]  (default
// build-extension/ at the top of the tree)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { manifest } from './tools/manifest.mjs';
import { icon } from './tools/icon.mjs';
import { zip } from './tools/zip.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.dirname(here);
const web = path.join(top, 'web');
const src = path.join(here, 'src');

export function libraryVersion() {
  const header = fs.readFileSync(path.join(top, 'include/quorvane/quorvane.h'), 'latin1');
  const part = (name) => {
    const m = new RegExp(`#define\\s+QV_VERSION_${name}\\s+(\\d+)`).exec(header);
    if (!m) throw new Error(`include/quorvane/quorvane.h has no QV_VERSION_${name}`);
    return m[1];
  };
  return `${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`;
}

// web/ files the packages carry: the decoder, its worker, the drop-in and the viewer page. The
// service worker is a site's, not the extension's.
function webFiles() {
  const names = fs.readdirSync(web).filter((n) => (n.endsWith('.js') && n !== 'service-worker.js') || n.endsWith('.wasm'));
  for (const wasm of ['quorvane-plain.wasm', 'quorvane-simd.wasm']) {
    if (!names.includes(wasm)) throw new Error(`web/${wasm} is missing: run web/build-wasm first`);
  }
  return names.sort();
}

// The viewer page is web's, with the part that opens the file a link led to.
function viewerPage() {
  const html = fs.readFileSync(path.join(web, 'viewer.html'), 'utf8');
  const script = '<script type="module" src="direct.js"></script>\n';
  if (!html.includes('</body>')) throw new Error('web/viewer.html has no </body>');
  return html.replace('</body>', `${script}</body>`);
}

// Content scripts are classic scripts: content.js and what it imports become one.
async function contentScript() {
  const result = await esbuild.build({
    entryPoints: [path.join(src, 'content.js')], bundle: true, format: 'iife', write: false, target: 'es2022',
    legalComments: 'none', logLevel: 'silent',
  });
  return Buffer.from(result.outputFiles[0].contents);
}

export async function build(out = path.join(top, 'build-extension')) {
  const version = libraryVersion();
  const content = await contentScript();
  const names = webFiles();
  const packages = {};
  for (const browser of ['chromium', 'firefox']) {
    const files = new Map();  // name in the package -> bytes
    for (const name of names) files.set(name, fs.readFileSync(path.join(web, name)));
    files.set('viewer.html', Buffer.from(viewerPage()));
    for (const name of fs.readdirSync(src).sort()) {
      if (name === 'content.js' || name === 'elements.js') continue;  // bundled into content.js
      files.set(name, fs.readFileSync(path.join(src, name)));
    }
    files.set('content.js', content);
    files.set('platform.js', Buffer.from(`// Written by the build: the browser this package is for.\nexport const PLATFORM = '${browser}';\n`));
    for (const size of [48, 96, 128]) files.set(`icons/${size}.png`, icon(size));
    files.set('manifest.json', Buffer.from(`${JSON.stringify(manifest(browser, version), null, 2)}\n`));

    const dir = path.join(out, browser);
    fs.rmSync(dir, { recursive: true, force: true });
    for (const [name, data] of files) {
      fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
      fs.writeFileSync(path.join(dir, name), data);
    }
    const archive = path.join(out, `quorvane-${version}-${browser}.${browser === 'firefox' ? 'xpi' : 'zip'}`);
    const entries = [...files].sort(([a], [b]) => (a === 'manifest.json' ? -1 : b === 'manifest.json' ? 1 : a < b ? -1 : 1))
      .map(([name, data]) => ({ name, data }));
    fs.writeFileSync(`${archive}.partial`, zip(entries));
    fs.renameSync(`${archive}.partial`, archive);
    packages[browser] = { dir, archive };
  }
  return { version, packages };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2] ? path.resolve(process.argv[2]) : undefined;
  build(out).then(({ version, packages }) => {
    for (const { dir, archive } of Object.values(packages)) console.log(`${path.relative(process.cwd(), archive)} (${dir})`);
    console.log(`version ${version}`);
  }, (error) => {
    console.error(`build: ${error.message}`);
    process.exit(1);
  });
}
