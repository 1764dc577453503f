// The toolbar and add-on icon, drawn at build time: a dark blue tile with a pyramid of three
// ever finer squares, the picture of a wavelet decomposition.
import zlib from 'node:zlib';
import { crc32 } from './zip.mjs';

function chunk(type, body) {
  const out = Buffer.alloc(12 + body.length);
  out.writeUInt32BE(body.length, 0);
  out.write(type, 4, 'latin1');
  body.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
  return out;
}

export function icon(size) {
  const raw = Buffer.alloc((size * 4 + 1) * size);
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      const u = x / size, v = y / size;
      let rgba = [16, 36, 106, 255];  // the tile
      const edge = Math.min(u, v, 1 - u, 1 - v);
      if (edge < 0.04) rgba = [0, 0, 0, 0];
      for (const [limit, colour] of [[0.5, [96, 140, 230, 255]], [0.25, [180, 205, 250, 255]], [0.125, [255, 255, 255, 255]]]) {
        if (u > 0.12 && v > 0.12 && u < 0.12 + limit * 1.5 && v < 0.12 + limit * 1.5) rgba = colour;
      }
      raw.set(rgba, y * (size * 4 + 1) + 1 + x * 4);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}
