// The viewer page: open or drop a COD file, see it at its own size or fitted, its header, the
// previews of each level, and save it as PNG.
import { decode, info } from './decoder.js';

const $ = (id) => document.getElementById(id);
const stage = $('stage'), infoBox = $('info'), previews = $('previews'), save = $('save');
let current = null;  // {name, bytes}
let shown = null;    // the canvas of the decoded picture

function canvasOf(picture) {
  const canvas = document.createElement('canvas');
  canvas.width = picture.width;
  canvas.height = picture.height;
  canvas.getContext('2d').putImageData(new ImageData(picture.data, picture.width, picture.height), 0, 0);
  return canvas;
}

async function show() {
  if (!current) return;
  const { name, bytes } = current;
  save.disabled = true;
  previews.replaceChildren();
  stage.replaceChildren(Object.assign(document.createElement('p'), { textContent: `Decoding ${name}…` }));
  try {
    const header = await info(bytes);
    const started = performance.now();
    const picture = await decode(bytes, {
      palette: $('palette').checked,
      dither: $('dither').checked,
      onPreview: (p) => {
        const c = canvasOf(p);
        c.title = `level ${p.level} of ${p.levels}: ${p.width} x ${p.height}`;
        previews.appendChild(c);
      },
    });
    const ms = performance.now() - started;
    shown = canvasOf(picture);
    shown.id = 'picture';
    stage.replaceChildren(shown);
    infoBox.textContent = [
      `File         ${name}, ${bytes.length} bytes`,
      `Version      ${header.version}`,
      `Image        ${header.width} x ${header.height}, ${header.colour ? 'colour' : 'grey'}`,
      `Levels       ${header.levels} (padded ${header.paddedWidth} x ${header.paddedHeight})`,
      `Decoded in   ${ms.toFixed(1)} ms`,
      `Ratio        ${((header.width * header.height * (header.colour ? 3 : 1)) / bytes.length).toFixed(1)}:1`,
      picture.truncated ? 'Warning      the coded data ends before the planes do' : '',
    ].filter(Boolean).join('\n');
    save.disabled = false;
    document.body.dataset.state = 'shown';
  } catch (error) {
    shown = null;
    stage.replaceChildren(Object.assign(document.createElement('p'), { className: 'error', textContent: `${name}: ${error.message}` }));
    infoBox.textContent = `Not shown: ${error.message}${error.code ? ` (code ${error.code})` : ''}`;
    document.body.dataset.state = 'failed';
  }
}

async function open(file) {
  current = { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
  await show();
}

$('file').addEventListener('change', (e) => e.target.files[0] && open(e.target.files[0]));
$('fit').addEventListener('change', (e) => stage.classList.toggle('fit', e.target.checked));
$('palette').addEventListener('change', show);
$('dither').addEventListener('change', show);
stage.addEventListener('dragover', (e) => { e.preventDefault(); stage.classList.add('dragging'); });
stage.addEventListener('dragleave', () => stage.classList.remove('dragging'));
stage.addEventListener('drop', (e) => {
  e.preventDefault();
  stage.classList.remove('dragging');
  if (e.dataTransfer.files[0]) open(e.dataTransfer.files[0]);
});
save.addEventListener('click', () => {
  if (!shown) return;
  shown.toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = current.name.replace(/\.cod$/i, '') + '.png';
    link.id = 'saved';
    document.body.appendChild(link);
    link.click();
    setTimeout(() => { URL.revokeObjectURL(link.href); link.remove(); }, 60000);
  }, 'image/png');
});
