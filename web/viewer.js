// The viewer page: open or drop COD files (anywhere on the page), see one at any zoom (fit, 1:1, in,
// out) in a stage that scrolls to every part of it, fullscreen, its header and the previews of each
// level, the list of the files opened, and save it as PNG.
import { decode, info } from './decoder.js';

const $ = (id) => document.getElementById(id);
const stage = $('stage'), infoBox = $('info'), previews = $('previews'), save = $('save'), fileList = $('files');
const files = [];     // {name, bytes}, in the order they were opened
let current = null;   // the one shown
let shown = null;     // the canvas of the decoded picture
let zoom = 'auto';    // 'auto' (fit, never enlarged), 'fit' or a factor
const ZOOM_MIN = 1 / 32, ZOOM_MAX = 32, ZOOM_STEP = 1.25;

function canvasOf(picture) {
  const canvas = document.createElement('canvas');
  canvas.width = picture.width;
  canvas.height = picture.height;
  canvas.getContext('2d').putImageData(new ImageData(picture.data, picture.width, picture.height), 0, 0);
  return canvas;
}

// The factor the picture is shown at: the chosen one, or what fits the stage.
function factor() {
  if (!shown) return 1;
  if (typeof zoom === 'number') return zoom;
  const fit = Math.min(stage.clientWidth / shown.width, stage.clientHeight / shown.height) || 1;
  return zoom === 'auto' ? Math.min(1, fit) : fit;
}

function applyZoom() {
  const f = factor();
  $('zoomLevel').textContent = `${Math.round(f * 100)}%`;
  $('zoomFit').setAttribute('aria-pressed', String(zoom === 'fit'));
  $('zoom1').setAttribute('aria-pressed', String(zoom === 1));
  if (!shown) return;
  // Whole CSS pixels, so the stage's scroll range covers the picture exactly.
  shown.style.width = `${Math.max(1, Math.floor(shown.width * f))}px`;
  shown.style.height = `${Math.max(1, Math.floor(shown.height * f))}px`;
  shown.classList.toggle('pixels', f > 1);
}

function setZoom(next) {
  if (typeof next === 'string') zoom = next;
  else zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
  applyZoom();
}

function listFiles() {
  fileList.replaceChildren(...files.map((f, i) => {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = f.name;
    button.title = `${f.name}, ${f.bytes.length} bytes`;
    button.setAttribute('aria-current', String(f === current));
    button.addEventListener('click', () => showFile(files[i]));
    item.appendChild(button);
    return item;
  }));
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
    shown.setAttribute('role', 'img');
    shown.setAttribute('aria-label', name);
    stage.replaceChildren(shown);
    applyZoom();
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

function showFile(file) {
  current = file;
  listFiles();
  return show();
}

async function open(fileObjects) {
  let last = null;
  for (const file of fileObjects) {
    last = { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
    files.push(last);
  }
  if (last) await showFile(last);
}

function step(by) {
  if (!files.length) return;
  const at = files.indexOf(current);
  showFile(files[(at + by + files.length) % files.length]);
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else stage.requestFullscreen?.().catch(() => {});
}

$('file').addEventListener('change', (e) => { open([...e.target.files]); e.target.value = ''; });
$('zoomFit').addEventListener('click', () => setZoom('fit'));
$('zoom1').addEventListener('click', () => setZoom(1));
$('zoomIn').addEventListener('click', () => setZoom(factor() * ZOOM_STEP));
$('zoomOut').addEventListener('click', () => setZoom(factor() / ZOOM_STEP));
$('fullscreen').addEventListener('click', toggleFullscreen);
$('palette').addEventListener('change', show);
$('dither').addEventListener('change', show);
new ResizeObserver(() => { if (typeof zoom === 'string') applyZoom(); }).observe(stage);
document.addEventListener('fullscreenchange', () => applyZoom());

// A file dropped anywhere on the page is opened here, never by the browser.
let dragDepth = 0;
document.addEventListener('dragenter', (e) => { e.preventDefault(); if (++dragDepth === 1) document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => { if (--dragDepth <= 0) { dragDepth = 0; document.body.classList.remove('dragging'); } });
document.addEventListener('dragover', (e) => { e.preventDefault(); if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy'; });
document.addEventListener('drop', (e) => {
  e.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dragging');
  if (e.dataTransfer?.files.length) open([...e.dataTransfer.files]);
});

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || e.target.closest?.('input, select, textarea')) return;
  const actions = {
    o: () => $('file').click(), 0: () => setZoom('fit'), 1: () => setZoom(1),
    '+': () => setZoom(factor() * ZOOM_STEP), '=': () => setZoom(factor() * ZOOM_STEP), '-': () => setZoom(factor() / ZOOM_STEP),
    f: toggleFullscreen, s: () => save.click(), '[': () => step(-1), ']': () => step(1),
  };
  const action = actions[e.key];
  if (action) {
    e.preventDefault();
    action();
  }
});

save.addEventListener('click', () => {
  if (!shown || save.disabled) return;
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
