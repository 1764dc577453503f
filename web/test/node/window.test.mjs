// The plug-in window's rules without a page: the embed parameters, the header pre-read, the
// information text and the stretch (the module's own window is the reference in the browser tests).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { infoText, preRead, readParameters, stretch, stretchMap } from '../../window.js';
import { loadCodec } from '../../codec.js';
import { moduleWindow, samples, web } from '../support/native.mjs';

test('embed parameters: names and values in any letter case, only "false" turns off, nothing turns back on', () => {
  const cases = [
    { pairs: [], dither: true, incremental: true },
    { pairs: [['DITHER', 'False'], ['InCrEmEnTaL', 'FALSE']], dither: false, incremental: false },
    { pairs: [['dither', 'no'], ['incremental', '0']], dither: true, incremental: true },
    { pairs: [['dither', 'false'], ['dither', 'true']], dither: false, incremental: true },
    { pairs: [['width', '300'], ['src', 'a.cod'], ['incremental', 'false']], dither: true, incremental: false },
    // The scan stops at the first pair with a missing name or value.
    { pairs: [['dither', null], ['incremental', 'false']], dither: true, incremental: true },
  ];
  for (const c of cases) {
    assert.deepEqual(readParameters(c.pairs), { dither: c.dither, incremental: c.incremental }, JSON.stringify(c.pairs));
  }
});

function header({ minor = '5', width = 640, height = 480, type = 62, length = 400 } = {}) {
  const b = Buffer.alloc(length);
  b.write(`ZYN2.${minor}aZ`, 0, 'latin1');
  if (length >= 20) {
    b.writeInt16LE(width, 16);
    b.writeInt16LE(height, 18);
  }
  if (length >= 36) b.writeInt16LE(type, minor === '3' ? 28 : 34);
  return b;
}

test('pre-read: sizes at the image\'s depth, refusals, the unknown colour type', () => {
  const cases = [
    { name: 'colour 640 x 480', bytes: header(), expect: { pixelBytes: 640 * 480 * 3, bpp: 24, unknownType: false } },
    { name: 'grey 640 x 480', bytes: header({ type: 61 }), expect: { pixelBytes: 640 * 480, bpp: 8, unknownType: false } },
    { name: 'colour 101 wide', bytes: header({ width: 101, height: 1 }), expect: { pixelBytes: 304, bpp: 24, unknownType: false } },
    { name: 'grey 101 wide, 2.3', bytes: header({ minor: '3', width: 101, height: 1, type: 61 }), expect: { pixelBytes: 104, bpp: 8, unknownType: false } },
    { name: 'colour type 0', bytes: header({ type: 0 }), expect: { pixelBytes: 640 * 480 * 3, bpp: 24, unknownType: true } },
    { name: 'version 2.6', bytes: header({ minor: '6' }), expect: null },
    { name: 'version 1.5', bytes: Buffer.from(header().toString('latin1').replace('ZYN2.5', 'ZYN1.5'), 'latin1'), expect: null },
    { name: 'no width and height', bytes: header({ length: 19 }), expect: null },
    { name: 'width 0', bytes: header({ width: 0 }), expect: null },
  ];
  for (const c of cases) {
    const result = preRead(c.bytes);
    if (c.expect === null) assert.equal(result, null, c.name);
    else assert.deepEqual({ pixelBytes: result.pixelBytes, bpp: result.bpp, unknownType: result.unknownType }, c.expect, c.name);
  }
});

const stats = {
  decompTime: 1.234, compressionRatio: (640 * 480 * 3) / 40000, imageWidth: 640, imageHeight: 480, windowWidth: 640,
  windowHeight: 480, fileSize: 40000, pixelBytes: 640 * 480 * 3, imageBpp: 24, paletteDisplay: true, dither: true, incremental: true,
};

test('information text: the plug-in\'s five pieces, "\\n\\r" line ends', () => {
  assert.equal(infoText(stats), 'Decomp Time\t\t 1.23 s\n\rCompression Ratio\t\t23:1\n\rOriginal Size \t\t640 x 480\n\r' +
    'Scaled Size\t\t640 x 480\n\rx Scaling factor\t\t1.00\n\ry Scaling factor\t\t1.00\n\r' +
    'File Size:\t\t\t40000\n\rBitmap Size:\t\t921600\n\rQuantized\t\tYes\n\r' +
    'Dither\t\t\tYes\n\rOriginal bpp\t\t24\n\rDisplay Incrementally\tYes');
  const doubled = infoText({ ...stats, windowWidth: 1280, windowHeight: 960, paletteDisplay: false, decompTime: 12.5 });
  assert.match(doubled, /Decomp Time\t\t12\.50 s/);
  assert.match(doubled, /Scaled Size\t\t1280 x 960\n\rx Scaling factor\t\t2\.00\n\ry Scaling factor\t\t2\.00/);
  assert.match(doubled, /Quantized\t\tNo\n\rDither\t\t\tNo/);
  // %2.0f rounds an exact half to even, as printf does.
  assert.match(infoText({ ...stats, compressionRatio: 2.5 }), /Ratio\t\t 2:1/);
  assert.match(infoText({ ...stats, compressionRatio: 3.5 }), /Ratio\t\t 4:1/);
});

test('stretch: the module\'s window for enlarged, shrunk and mixed boxes', async () => {
  const codec = await loadCodec(fs.readFileSync(path.join(web, 'quorvane-plain.wasm')));
  const file = samples.find((s) => s.includes('chelsea-odd'));  // 451 x 300
  const picture = codec.decode(fs.readFileSync(file));
  for (const [width, height] of [[902, 600], [451, 300], [97, 61], [1000, 37], [7, 700], [452, 299]]) {
    const native = moduleWindow(file, { width, height, params: ['incremental=false'] }).window;
    const ours = stretch(picture, width, height);
    assert.equal(ours.findIndex((v, i) => v !== native.data[i]), -1, `${width} x ${height}`);
  }
  assert.deepEqual([...stretchMap(4, 2, false)], [0, 0, 1, 1]);
  assert.deepEqual([...stretchMap(2, 4, false)], [1, 3]);
  assert.deepEqual([...stretchMap(2, 4, true)], [0, 2]);
});
