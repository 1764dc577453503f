// Pictures for the tests: PNG (8-bit grey, grey+alpha, RGB, RGBA; not interlaced) and PNM read into
// RGBA, PNM written from generated patterns.
import zlib from 'node:zlib';

function paeth(a, b, c) {
  const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// {width, height, data: RGBA Uint8Array}
export function readPng(bytes) {
  const b = Buffer.from(bytes);
  if (b.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let pos = 8, width = 0, height = 0, type = 0, depth = 0, interlace = 0;
  const idat = [];
  let palette = null;
  while (pos < b.length) {
    const length = b.readUInt32BE(pos), kind = b.toString('latin1', pos + 4, pos + 8);
    const body = b.subarray(pos + 8, pos + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4); depth = body[8]; type = body[9]; interlace = body[12];
    } else if (kind === 'PLTE') palette = body;
    else if (kind === 'IDAT') idat.push(body);
    pos += 12 + length;
  }
  if (depth !== 8 || interlace) throw new Error(`unsupported PNG: depth ${depth}, interlace ${interlace}`);
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rowBytes = width * channels;
  const rows = new Uint8Array(rowBytes * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (rowBytes + 1)];
    const src = raw.subarray(y * (rowBytes + 1) + 1, (y + 1) * (rowBytes + 1));
    const out = rows.subarray(y * rowBytes, (y + 1) * rowBytes);
    const up = y ? rows.subarray((y - 1) * rowBytes, y * rowBytes) : new Uint8Array(rowBytes);
    for (let x = 0; x < rowBytes; ++x) {
      const a = x >= channels ? out[x - channels] : 0, u = up[x], c = x >= channels ? up[x - channels] : 0;
      const predictor = [0, a, u, (a + u) >> 1, paeth(a, u, c)][filter];
      out[x] = (src[x] + predictor) & 255;
    }
  }
  const data = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    const s = rows.subarray(i * channels, (i + 1) * channels);
    let rgba;
    if (type === 0) rgba = [s[0], s[0], s[0], 255];
    else if (type === 4) rgba = [s[0], s[0], s[0], s[1]];
    else if (type === 2) rgba = [s[0], s[1], s[2], 255];
    else if (type === 3) rgba = [palette[3 * s[0]], palette[3 * s[0] + 1], palette[3 * s[0] + 2], 255];
    else rgba = s;
    data.set(rgba, i * 4);
  }
  return { width, height, data };
}

// P5 or P6 with maxval 255, as `cod decode` writes them.
export function readPnm(bytes) {
  const b = Buffer.from(bytes);
  const header = b.toString('latin1', 0, 64).match(/^(P[56])\s+(\d+)\s+(\d+)\s+255\s/);
  if (!header) throw new Error('not a P5/P6 file');
  const [whole, kind, w, h] = header;
  const width = Number(w), height = Number(h), channels = kind === 'P6' ? 3 : 1;
  const pixels = b.subarray(whole.length);
  const data = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    for (let c = 0; c < 3; ++c) data[4 * i + c] = pixels[i * channels + (channels === 3 ? c : 0)];
    data[4 * i + 3] = 255;
  }
  return { width, height, data };
}

// A picture with edges, gradients and noise (a fixed seed), as P5 (grey) or P6.
export function patternPnm(width, height, grey, seed = 1) {
  const channels = grey ? 1 : 3;
  const head = Buffer.from(`${grey ? 'P5' : 'P6'}\n${width} ${height}\n255\n`, 'latin1');
  const body = Buffer.alloc(width * height * channels);
  let s = seed >>> 0;
  const random = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) >>> 24);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const disc = (x - width / 3) ** 2 + (y - height / 2) ** 2 < (Math.min(width, height) / 3) ** 2;
      for (let c = 0; c < channels; ++c) {
        const v = (x * (3 + c) * 255) / Math.max(1, width) / 3 + (y * 128) / Math.max(1, height) + (disc ? 60 * (c + 1) : 0);
        body[(y * width + x) * channels + c] = (v + (random() >> 3)) & 255;
      }
    }
  }
  return Buffer.concat([head, body]);
}

// The first index where two RGBA pictures differ, or -1.
export function firstDifference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return 0;
  for (let i = 0; i < a.data.length; ++i) if (a.data[i] !== b.data[i]) return i;
  return -1;
}
