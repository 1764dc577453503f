// The WebAssembly builds against the native decoder: the same pixels or the same refusal for every
// sample, generated and damaged file, in true colour and on the palette path with and without
// dithering; the same previews as the module's incremental display; nothing left allocated.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { loadCodec, QuorvaneError, Status } from '../../codec.js';
import { firstDifference } from '../support/images.mjs';
import { makeDamaged, makeGenerated, moduleWindow, nativeDecode, samples, scratch, web } from '../support/native.mjs';

const builds = {};
let dir, generated, damaged;

describe('WebAssembly decoder against the native one', () => {

before(async () => {
  for (const kind of ['plain', 'simd'])
    builds[kind] = await loadCodec(fs.readFileSync(path.join(web, `quorvane-${kind}.wasm`)));
  dir = scratch('node');
  generated = makeGenerated(dir);
  damaged = makeDamaged(dir, [samples.find((s) => s.includes('chelsea')), samples.find((s) => s.includes('page-grey')),
    generated.find((g) => g.includes('restart-grey')), generated.find((g) => g.includes('258x33'))]);
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

const modes = [
  { name: 'true colour', options: {} },
  { name: 'palette, dithered', options: { palette: true, dither: true } },
  { name: 'palette, not dithered', options: { palette: true, dither: false } },
];

function expectSame(codec, file, options) {
  const native = nativeDecode(file, options, dir);
  const bytes = fs.readFileSync(file);
  let decoded, error;
  try {
    decoded = codec.decode(bytes, options);
  } catch (e) {
    error = e;
  }
  const name = path.basename(file);
  if (native.refusal) {
    assert.ok(error instanceof QuorvaneError, `${name}: native refuses (${native.refusal}), wasm decodes`);
    assert.equal(error.message, native.refusal, name);
    assert.ok(error.code > 0 && error.code <= Status.STOPPED, name);
    return 'refused';
  }
  assert.equal(error, undefined, `${name}: native decodes, wasm refuses`);
  assert.equal(decoded.truncated, native.truncated, `${name}: cut-file flag`);
  assert.equal(firstDifference(decoded, native.picture), -1, `${name}: pixels differ`);
  return decoded.truncated ? 'cut' : 'decoded';
}

for (const kind of ['plain', 'simd']) {
  describe(`${kind} build`, () => {
    for (const mode of modes) {
      test(`samples and generated files, ${mode.name}`, () => {
        for (const file of [...samples, ...generated]) assert.equal(expectSame(builds[kind], file, mode.options), 'decoded');
      });
      test(`damaged files, ${mode.name}`, () => {
        const outcomes = damaged.map((file) => expectSame(builds[kind], file, mode.options));
        // The set must hold every outcome: refused, decoded, and decoded from coded data that ends early.
        assert.deepEqual([...new Set(outcomes)].sort(), ['cut', 'decoded', 'refused']);
      });
    }

    test('previews: as many, as large and the same pixels as the module paints', () => {
      for (const file of [...samples, ...generated.filter((g) => /grey-2.5|restart|2.4/.test(g))]) {
        const codec = builds[kind];
        const previews = [];
        const info = codec.info(fs.readFileSync(file));
        codec.decode(fs.readFileSync(file), { onPreview: (p) => { previews.push(p); } });
        assert.deepEqual(previews.map((p) => p.level), [...Array(info.levels).keys()]);
        // The module stretches each preview over a window of the padded size: an exact enlargement.
        const native = moduleWindow(file, { width: info.paddedWidth, height: info.paddedHeight, frames: true });
        assert.equal(native.frames.length, previews.length, path.basename(file));
        previews.forEach((p, i) => {
          const s = info.levels - p.level;
          assert.equal(p.width, info.paddedWidth >> s);
          assert.equal(p.height, info.paddedHeight >> s);
          const frame = native.frames[i];
          for (let y = 0; y < p.height; ++y) {
            for (let x = 0; x < p.width; ++x) {
              const a = (y * p.width + x) * 4, b = ((y << s) * frame.width + (x << s)) * 4;
              for (let c = 0; c < 3; ++c) {
                if (p.data[a + c] !== frame.data[b + c])
                  assert.fail(`${path.basename(file)} level ${p.level}: pixel ${x},${y} differs`);
              }
            }
          }
        });
      }
    });

    test('errors carry the library code and message', () => {
      const codec = builds[kind];
      const good = fs.readFileSync(samples[0]);
      const wrongVersion = Buffer.from(good);
      wrongVersion[5] = 0x36;  // 2.6
      const cases = [
        { name: 'not COD', bytes: Buffer.from('GIF89a and then some more bytes of no image'), code: Status.NOT_COD },
        { name: 'version 2.6', bytes: wrongVersion, code: Status.UNSUPPORTED_VERSION },
        { name: 'cut in the header', bytes: good.subarray(0, 30), code: Status.TRUNCATED },
        { name: 'over maxPixels', bytes: good, options: { maxPixels: 1000 }, code: Status.LIMIT },
        { name: 'stopped from a preview', bytes: good, options: { onPreview: () => false }, code: Status.STOPPED },
      ];
      for (const c of cases) {
        assert.throws(() => codec.decode(c.bytes, c.options), (e) => e instanceof QuorvaneError && e.code === c.code &&
          e.message.length > 0, c.name);
      }
      assert.throws(() => codec.decode(good, { onPreview: () => { throw new RangeError('from the page'); } }), RangeError);
    });

    test('headers beyond the limits are refused as limits, before the heap grows for them', async () => {
      // A fresh instance: its heap has not grown for earlier files.
      const codec = await loadCodec(fs.readFileSync(path.join(web, `quorvane-${kind}.wasm`)));
      const good = fs.readFileSync(samples.find((s) => s.includes('chelsea')));
      const claiming = (width, height) => {
        const b = Buffer.from(good);
        b.writeInt16LE(width, 16);
        b.writeInt16LE(height, 18);
        return b;
      };
      const heap = codec.heapSize();
      for (const [bytes, options] of [[claiming(16000, 16000), {}], [claiming(32767, 21845), {}],
        [claiming(7000, 5000), { maxPixels: 16 * 1024 * 1024 }], [claiming(4000, 3000), { maxMemory: 32 * 1024 * 1024 }]]) {
        assert.throws(() => codec.decode(bytes, options), (e) => e.code === Status.LIMIT, `${bytes.readInt16LE(16)} x ${bytes.readInt16LE(18)}`);
      }
      assert.equal(codec.heapSize(), heap);
    });

    test('a stream fed in pieces gives decode()\'s picture, and leaves nothing allocated', () => {
      const codec = builds[kind];
      for (const file of [...samples.slice(0, 3), ...generated.slice(0, 4)]) {
        const bytes = fs.readFileSync(file);
        const whole = codec.decode(bytes);
        for (const step of [1, 977, bytes.length]) {
          if (step === 1 && bytes.length > 20000) continue;
          const stream = codec.stream();
          for (let at = 0; at < bytes.length; at += step) stream.feed(bytes.subarray(at, at + step));
          const picture = stream.finish();
          assert.equal(firstDifference(picture, whole), -1, `${path.basename(file)} in pieces of ${step}`);
        }
        assert.equal(codec.liveBytes(), 0);
      }
      // A transfer that stopped: refused as decode() refuses it, or its best picture when asked.
      const cut = fs.readFileSync(samples[0]).subarray(0, 3000);
      const refusing = codec.stream();
      refusing.feed(cut);
      assert.throws(() => refusing.finish(), (e) => e instanceof QuorvaneError);
      const accepting = codec.stream();
      accepting.feed(cut);
      assert.equal(accepting.finish({ acceptTruncated: true }).truncated, true);
      assert.equal(codec.liveBytes(), 0);
    });

    test('no memory left allocated after any decode', () => {
      const codec = builds[kind];
      const baseline = codec.heapInUse();
      const files = [...samples.slice(0, 2), ...damaged.slice(0, 6)];
      for (const file of files) {
        for (const options of [{}, { palette: true }, { onPreview: () => false }, { onPreview: () => true }]) {
          try {
            codec.decode(fs.readFileSync(file), options);
          } catch (e) {
            assert.ok(e instanceof QuorvaneError);
          }
          assert.equal(codec.liveBytes(), 0, path.basename(file));
          assert.equal(codec.heapInUse(), baseline, path.basename(file));
        }
      }
    });
  });
}
});
