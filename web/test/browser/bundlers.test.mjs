// The npm package as sites use it: packed (web/build-package), installed from the tarball into an
// app that esbuild, Vite, webpack and Rollup each build (web/test/bundlers, their versions in its
// lock file), and each built app in headless Chromium shows the picture `cod decode` makes (through
// the decoder module) and the module's window (through the drop-in).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { moduleWindow, nativeDecode, samples, scratch, top, web } from '../support/native.mjs';
import { launchChromium, serve } from '../support/server.mjs';

const apps = path.join(web, 'test/bundlers');
const chelsea = samples.find((s) => s.includes('chelsea'));
let browser, fixtures;

describe('the npm package in four bundlers\' apps', () => {
  before(async () => {
    assert.ok(fs.existsSync(path.join(apps, 'node_modules/vite')), 'web/test/bundlers needs npm ci (scripts/test-web does it)');
    fixtures = scratch('bundlers');
    const tarball = execFileSync(path.join(web, 'build-package'), [path.join(top, 'build-npm')], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
    execFileSync('npm', ['install', '--no-save', '--offline', '--no-audit', '--no-fund', '--ignore-scripts', tarball], { cwd: apps, stdio: 'ignore' });
    const manifest = JSON.parse(fs.readFileSync(path.join(apps, 'node_modules/quorvane/package.json'), 'utf8'));
    const header = fs.readFileSync(path.join(top, 'include/quorvane/quorvane.h'), 'utf8');
    const part = (p) => header.match(new RegExp(`#define QV_VERSION_${p} (\\d+)`))[1];
    assert.equal(manifest.version, `${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`);
    execFileSync('node', [path.join(apps, 'build.mjs'), chelsea], { cwd: apps, stdio: 'ignore' });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    fs.rmSync(fixtures, { recursive: true, force: true });
  });

  for (const bundler of ['esbuild', 'vite', 'webpack', 'rollup']) {
    test(`${bundler}: the app shows cod decode's picture and the module's window`, async () => {
      const server = await serve(path.join(apps, 'dist', bundler), fixtures);
      const page = await browser.newPage();
      const errors = [];
      let workers = 0;
      page.on('pageerror', (e) => errors.push(e.message));
      page.on('workercreated', () => ++workers);
      try {
        await page.goto(`${server.url}index.html`);
        await page.waitForFunction(() => document.body.dataset.state === 'shown', { timeout: 30000 });
        const pixels = (selector) => page.evaluate((s) => {
          const c = document.querySelector(s);
          return { width: c.width, height: c.height, data: Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data) };
        }, selector);
        const out = await pixels('#out');
        const native = nativeDecode(chelsea, {}, fixtures).picture;
        assert.deepEqual([out.width, out.height], [native.width, native.height]);
        assert.equal(out.data.findIndex((v, i) => v !== native.data[i]), -1, `${bundler}: decoded pixels differ`);
        await page.waitForFunction(() => document.body.dataset.embed === 'ready', { timeout: 30000 });
        const shown = await pixels('#embed canvas');
        const window = moduleWindow(chelsea, { width: 120, height: 80 }).window;
        assert.equal(shown.data.findIndex((v, i) => v !== window.data[i]), -1, `${bundler}: window pixels differ`);
        assert.deepEqual(errors, []);
        assert.ok(workers >= 1, `${bundler}: the decodes ran in a worker the bundle started`);
      } finally {
        await page.close();
        await server.close();
      }
    });
  }
});
