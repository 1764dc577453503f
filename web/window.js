// What the plug-in's window does, without the page: the header pre-read and its messages, the
// stretch of a picture over the window (as the plug-in's StretchDIBits with COLORONCOLOR), the
// embed parameters, and the information box's text.

export const Messages = Object.freeze({
  notValid: { caption: 'Warning!', text: 'This is not a valid image file.' },
  decodeFailed: { caption: 'Warning!', text: 'Decompression failed, possibly low on memory.' },
  colourTypeUnknown: { caption: 'DEBUG', text: 'Color Type unknown, setting bpp to 24!!!' },
  notFinished: { caption: 'Image Info', text: 'Image not finished loading' },
  // A file beyond the decoder's limits: what the module says when its buffers cannot be had.
  notEnoughMemory: { caption: 'Warning!', text: 'There is not enough free memory to decompress file.' },
});

// What a page says where the module's browser would have had the file and the page has not: the
// file could not be fetched (reason: "404 Not Found", or the network's or the server's refusal).
export function notLoaded(name, reason) {
  return { caption: 'Warning!', text: `The file ${name} could not be loaded: ${reason}.` };
}
export const UNREACHABLE = 'the server did not answer, or does not let this page read it (CORS)';

// The page's Content Security Policy stops the decoder: which directive, and what to add.
export function blockedByPolicy(what) {
  return { caption: 'Warning!', text: `This page's Content Security Policy blocks ${what}.` };
}
export const POLICY_WASM = "WebAssembly, which decodes the picture: add 'wasm-unsafe-eval' to its script-src";
export const INFO_CAPTION = 'Image Information';
export const MENU_IMAGE_INFO = 'Image Info ';

// The plug-in's pre-read of a file's first bytes: null when it refuses the file (no COD tag of
// versions 2.3 to 2.5, too short, or a width or height below 1, for which there is no bitmap), else
// the file size, the pixel bytes of a bitmap at the image's own depth and that depth (24 or 8),
// whether it shows the unknown-colour-type box, and the width and height. The depth comes from the colour type of every
// version (16 bits at offset 28 in 2.3 files, 34 in 2.4 and 2.5), so that grey 2.3 and 2.4 files
// are sized as grey.
export function preRead(bytes) {
  const b = bytes;
  if (b.length < 20) return null;
  if (b[0] !== 0x5a || b[1] !== 0x59 || b[2] !== 0x4e || b[3] !== 0x32 || b[5] < 0x33 || b[5] > 0x35) return null;
  const signed16 = (at) => ((b[at] | (b[at + 1] << 8)) << 16) >> 16;
  const width = signed16(16), height = signed16(18);
  if (width < 1 || height < 1) return null;
  const typeAt = b[5] === 0x33 ? 28 : 34;
  const type = typeAt + 1 < b.length ? signed16(typeAt) : -1;
  const bpp = type === 61 ? 8 : 24;
  const row = Math.trunc((width * bpp) / 8);
  const pad = (4 - (row % 4)) % 4;
  return { fileSize: b.length, pixelBytes: (row + pad) * height, bpp, unknownType: type !== 61 && type !== 62, width, height };
}

// Which source pixel each of `destination` pixels shows: enlarging takes the pixel under the
// destination pixel's centre (a centre on a boundary takes the earlier one); shrinking covers
// [round(d S / D), round((d + 1) S / D)) with halves rounding up, and keeps the last of those
// across and the first down.
export function stretchMap(destination, source, rows) {
  const map = new Int32Array(Math.max(0, destination));
  for (let d = 0; d < destination; ++d) {
    if (destination >= source) {
      map[d] = Math.floor(((2 * d + 1) * source - 1) / (2 * destination));
    } else {
      const boundary = (k) => Math.floor((2 * k * source + destination) / (2 * destination));
      map[d] = rows ? boundary(d) : boundary(d + 1) - 1;
    }
  }
  return map;
}

// The picture {width, height, data (RGBA)} stretched over width x height: RGBA bytes.
export function stretch(picture, width, height) {
  const out = new Uint8ClampedArray(width * height * 4);
  if (!picture.width || !picture.height) return out;
  const columns = stretchMap(width, picture.width, false), lines = stretchMap(height, picture.height, true);
  const src = new Uint32Array(picture.data.buffer, picture.data.byteOffset, picture.width * picture.height);
  const dst = new Uint32Array(out.buffer);
  for (let y = 0; y < height; ++y) {
    const from = lines[y] * picture.width, to = y * width;
    for (let x = 0; x < width; ++x) dst[to + x] = src[from + columns[x]];
  }
  return out;
}

// The embed parameters as the plug-in reads them: pairs in order, names and values without regard
// to letter case, stopping at the first pair with a missing name or value; only "false" turns an
// option off, and nothing turns it back on.
export function readParameters(pairs) {
  const options = { dither: true, incremental: true };
  for (const [name, value] of pairs) {
    if (name == null || value == null) break;
    const n = String(name).toLowerCase(), v = String(value).toLowerCase();
    if (v !== 'false') continue;
    if (n === 'dither') options.dither = false;
    if (n === 'incremental') options.incremental = false;
  }
  return options;
}

// printf's %W.Pf: round half to even on exact ties, as the C library does for binary values.
function fixed(value, precision, width = 0) {
  const scale = 10 ** precision;
  const scaled = value * scale;
  let n = Math.round(scaled);
  if (Math.abs(scaled % 1) === 0.5 && n % 2 !== 0) n -= 1;
  let text = (n / scale).toFixed(precision);
  if (text === `-${(0).toFixed(precision)}`) text = text.slice(1);
  return text.padStart(width);
}

const int16 = (v) => (v << 16) >> 16;
const yesNo = (on) => (on ? 'Yes' : 'No');

// The information box's text, line ends "\n\r" as the plug-in writes them. stats: decompTime
// (seconds), compressionRatio, imageWidth, imageHeight, windowWidth, windowHeight, fileSize,
// pixelBytes, imageBpp, paletteDisplay, dither, incremental.
export function infoText(s) {
  const xScale = s.windowWidth / s.imageWidth, yScale = s.windowHeight / s.imageHeight;
  return `Decomp Time\t\t${fixed(s.decompTime, 2, 5)} s\n\rCompression Ratio\t\t${fixed(s.compressionRatio, 0, 2)}:1\n\r` +
    `Original Size \t\t${int16(s.imageWidth)} x ${int16(s.imageHeight)}\n\r` +
    `Scaled Size\t\t${s.windowWidth} x ${s.windowHeight}\n\r` +
    `x Scaling factor\t\t${fixed(xScale, 2, 2)}\n\ry Scaling factor\t\t${fixed(yScale, 2, 2)}\n\r` +
    `File Size:\t\t\t${s.fileSize}\n\rBitmap Size:\t\t${s.pixelBytes}\n\r` +
    `Quantized\t\t${yesNo(s.paletteDisplay && s.imageBpp !== 8)}\n\r` +
    `Dither\t\t\t${yesNo(s.paletteDisplay && s.dither)}\n\rOriginal bpp\t\t${s.imageBpp}\n\r` +
    `Display Incrementally\t${yesNo(s.incremental)}`;
}
