// What is taken over without a browser: which responses open in the full-page viewer (and the
// same as declarativeNetRequest rules), which messages the background acts on, and the packages
// the build writes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { build, libraryVersion } from '../build.mjs';
import {
  chromiumMajor, dispositionNamesCod, redirectRules, takesOver, viewerSource,
} from '../src/direct-links.js';
import { checkMessage } from '../src/messages.js';
import { scratch } from './support.mjs';

describe('COD files opened on their own', () => {
  // [url, method, Content-Type (null: none), Content-Disposition, taken over]
  const cases = [
    ['http://a.example/p', 'GET', 'image/zyn-cod', null, true],
    ['http://a.example/p', 'GET', 'IMAGE/ZYN-COD; version=2.5', null, true],
    ['http://a.example/p.cod', 'GET', 'application/octet-stream', null, true],
    ['http://a.example/P.COD?x=1', 'GET', 'binary/octet-stream', null, true],
    ['http://a.example/p.cod', 'GET', null, null, true],
    ['file:///home/u/p.cod', 'GET', null, null, true],
    ['http://a.example/get?id=3', 'GET', 'application/octet-stream', 'attachment; filename="scan.cod"', true],
    ['http://a.example/get?id=3', 'GET', 'application/x-download', "attachment; filename*=UTF-8''scan%20one.COD", true],
    ['http://a.example/p.cod', 'POST', 'image/zyn-cod', null, false],
    ['http://a.example/p.bin', 'GET', 'application/octet-stream', null, false],
    ['http://a.example/p.cod', 'GET', 'text/html', null, false],
    ['http://a.example/p.cod.html', 'GET', null, null, false],
    ['http://a.example/p?f=x.cod', 'GET', 'application/octet-stream', null, false],
    ['http://a.example/get', 'GET', 'application/octet-stream', 'attachment; filename="scan.cod.zip"', false],
    ['ftp://a.example/p.cod', 'GET', null, null, false],
  ];
  test('by type, by a .cod name typed as octet-stream or untyped, by Content-Disposition; GET only', () => {
    for (const [url, method, type, disposition, expected] of cases) {
      assert.equal(takesOver({ url, method, type, disposition }), expected, `${method} ${url} ${type} ${disposition}`);
    }
    assert.equal(dispositionNamesCod('inline; filename=a.cod; size=3'), true);
  });

  test('the declarativeNetRequest rules say the same, and only .cod URLs where headers may be ignored', () => {
    const rules = redirectRules('chrome-extension://x/viewer.html');
    assert.deepEqual(rules.map((r) => r.id), [1, 2, 3, 4]);
    for (const rule of rules) {
      assert.deepEqual(rule.condition.requestMethods, ['get']);
      assert.deepEqual(rule.condition.resourceTypes, ['main_frame', 'sub_frame']);
      assert.equal(rule.action.redirect.regexSubstitution, 'chrome-extension://x/viewer.html?src=\\1');
    }
    const codUrl = new RegExp(rules[2].condition.regexFilter);
    for (const [url, , , , taken] of cases) if (taken && /\.cod(\?|$)/i.test(url)) assert.ok(codUrl.test(url), url);
    assert.ok(!codUrl.test('http://a.example/p.bin') && !codUrl.test('http://a.example/p?f=x.cod'));
    // Where the response-header condition may be ignored no rule may take every URL.
    const safe = redirectRules('chrome-extension://x/viewer.html', { anyUrl: false });
    assert.deepEqual(safe.map((r) => r.id), [3, 4]);
    assert.ok(safe.every((r) => !new RegExp(r.condition.regexFilter).test('http://a.example/index.html')));
  });

  test('the browser\'s version and the viewer\'s address', () => {
    assert.equal(chromiumMajor('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 Safari/537.36'), 156);
    assert.equal(chromiumMajor('Mozilla/5.0 ... Chrome/127.0.6533.88 Safari/537.36'), 127);
    assert.equal(chromiumMajor('Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0'), 0);
    assert.equal(viewerSource('chrome-extension://x/viewer.html?src=http://a.example/p.cod?q=1&r=2'), 'http://a.example/p.cod?q=1&r=2');
    assert.equal(viewerSource('moz-extension://x/viewer.html?src=http%3A%2F%2Fa.example%2Fp.cod'), 'http://a.example/p.cod');
    assert.equal(viewerSource('chrome-extension://x/viewer.html?src=javascript:alert(1)'), null);
    assert.equal(viewerSource('chrome-extension://x/viewer.html'), null);
  });
});

describe('messages to the background', () => {
  const self = { id: 'ext', origin: 'chrome-extension://ext/' };
  const content = { id: 'ext', tab: { id: 4 }, url: 'http://a.example/page.html' };
  const frame = { id: 'ext', tab: { id: 4 }, url: 'chrome-extension://ext/frame.html#t' };
  const frameMessage = { type: 'frame', url: 'http://b.example/p.cod', box: { width: 300, height: 150 }, params: [['dither', 'false']] };
  test('each kind from its own sender, with its own fields', () => {
    assert.deepEqual(checkMessage(frameMessage, content, self), { ...frameMessage, message: null });
    assert.deepEqual(checkMessage({ type: 'image', url: 'https://b.example/x.png', extra: 1 }, content, self),
      { type: 'image', url: 'https://b.example/x.png' });
    assert.deepEqual(checkMessage({ type: 'ticket', token: 'abc' }, frame, self), { type: 'ticket', token: 'abc' });
  });
  test('refused: another extension, the wrong sender, a bad URL, bad sizes, unknown kinds', () => {
    const refused = [
      [frameMessage, { ...content, id: 'other' }],
      [frameMessage, frame],  // a frame of ours does not make frames
      [{ type: 'ticket', token: 'abc' }, content],  // a page's content script cannot read tickets
      [{ ...frameMessage, url: 'javascript:alert(1)' }, content],
      [{ ...frameMessage, url: 'chrome://settings' }, content],
      [{ ...frameMessage, url: `http://a.example/${'x'.repeat(9000)}` }, content],
      [{ ...frameMessage, box: { width: -1, height: 3 } }, content],
      [{ ...frameMessage, box: { width: 1e9, height: 3 } }, content],
      [{ ...frameMessage, params: [['a']] }, content],
      [{ ...frameMessage, params: Array(100).fill(['a', 'b']) }, content],
      [{ type: 'image', url: 'data:image/png;base64,AAAA' }, content],
      [{ type: 'image', url: 'http://a.example/x' }, { id: 'ext' }],  // not from a tab
      [{ type: 'eval', code: '1' }, content],
      [{ type: 'toString' }, content],
      [null, content], ['frame', content], [[frameMessage], content],
    ];
    for (const [message, sender] of refused) assert.equal(checkMessage(message, sender, self), null, JSON.stringify(message)?.slice(0, 80));
  });
});

describe('the build', () => {
  test('writes both packages, with the library\'s version, and web-ext lint finds no errors', async () => {
    const out = scratch('build');
    const { version, packages } = await build(out);
    const header = fs.readFileSync(new URL('../../include/quorvane/quorvane.h', import.meta.url), 'latin1');
    const part = (n) => /#define\s+QV_VERSION_(?:MAJOR|MINOR|PATCH)\s+(\d+)/g;
    assert.equal(version, [...header.matchAll(part())].map((m) => m[1]).join('.'));
    assert.equal(version, libraryVersion());
    for (const [browser, { dir, archive }] of Object.entries(packages)) {
      const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
      assert.equal(manifest.version, version);
      assert.equal(manifest.manifest_version, 3);
      // The archive holds the unpacked folder, file for file, and nothing fetched from elsewhere.
      const listing = execFileSync('/usr/bin/python3', ['-c', `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None
print("\\n".join(sorted(z.namelist())))`, archive], { encoding: 'utf8' }).trim().split('\n');
      const walk = (d, p = '') => fs.readdirSync(d, { withFileTypes: true }).flatMap((e) => (e.isDirectory()
        ? walk(path.join(d, e.name), `${p}${e.name}/`) : [`${p}${e.name}`]));
      assert.deepEqual(listing, walk(dir).sort(), browser);
      for (const name of ['content.js', 'frame.html', 'viewer.html', 'markup.js', 'quorvane-simd.wasm', 'quorvane-plain.wasm']) {
        assert.ok(listing.includes(name), `${browser}: ${name}`);
      }
      const scripts = listing.filter((n) => /\.(js|html)$/.test(n)).map((n) => fs.readFileSync(path.join(dir, n), 'utf8'));
      assert.ok(scripts.every((text) => !/<script[^>]+src=["']?https?:/i.test(text) && !/import\s*\(?\s*["']https?:/.test(text)));
    }
    const lint = execFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), '../node_modules/.bin/web-ext'),
      ['lint', '--source-dir', packages.firefox.dir, '--output', 'json', '--no-config-discovery'], { encoding: 'utf8' });
    const report = JSON.parse(lint);
    assert.equal(report.summary.errors, 0, JSON.stringify(report.errors));
    fs.rmSync(out, { recursive: true, force: true });
  });
});
