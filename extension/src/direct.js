// The full-page viewer for a COD file opened on its own (a link followed, an address typed, the
// link menu's "Open in COD viewer"): the viewer page, given the file the address after "?src="
// names, fetched with the extension's access, and a button to download the original bytes.
import { takesOver, viewerSource } from './direct-links.js';
import { PLATFORM } from './platform.js';

const api = globalThis.browser ?? globalThis.chrome;

function fileName(url, disposition) {
  const m = /filename\*?\s*=\s*(?:[\w-]*'[^']*')?"?([^";]+)"?/i.exec(disposition || '');
  let name = m ? m[1] : new URL(url).pathname.split('/').pop();
  try {
    name = decodeURIComponent(name);
  } catch { /* as it is */ }
  return name.replace(/[\\/]/g, '_') || 'image.cod';
}

function status(text) {
  let line = document.getElementById('direct-status');
  if (!line) {
    line = Object.assign(document.createElement('p'), { id: 'direct-status', className: 'error' });
    document.body.prepend(line);
  }
  line.textContent = text;
}

function downloadButton(name, bytes) {
  const link = document.createElement('a');
  link.id = 'download-original';
  link.textContent = 'Download the original';
  link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  link.download = name;
  link.setAttribute('role', 'button');
  (document.querySelector('header') ?? document.body).appendChild(link);
}

// Hands the file to the viewer page as if it had been opened with its file field.
function open(file) {
  const input = document.getElementById('file');
  const transfer = new DataTransfer();
  transfer.items.add(file);
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
}

async function main() {
  const source = viewerSource(location.href);
  if (!source) return;
  let response;
  try {
    response = await fetch(source, { credentials: 'include' });
  } catch (error) {
    if (!source.startsWith('file:')) status(`${source} could not be fetched: ${error.message}`);
    else if (PLATFORM === 'firefox') status(`${source} cannot be read by an extension in Firefox: open it here (Open, or drop it on this page).`);
    else status(`${source} cannot be read: allow this extension access to file URLs in its details (chrome://extensions), or open it here.`);
    return;
  }
  if (!response.ok) {
    status(`${source} could not be fetched: ${response.status} ${response.statusText}`);
    return;
  }
  const type = response.headers.get('content-type');
  const disposition = response.headers.get('content-disposition');
  const bytes = new Uint8Array(await response.arrayBuffer());
  const cod = bytes.length >= 4 && bytes[0] === 0x5a && bytes[1] === 0x59 && bytes[2] === 0x4e && bytes[3] === 0x32;
  if (!cod && PLATFORM === 'chromium' && !source.startsWith('file:') &&
      !takesOver({ url: source, method: 'GET', type, disposition })) {
    // Not a response any rule should have taken: the browser matched a rule without its headers.
    await api.runtime.sendMessage({ type: 'misfire', url: source }).catch(() => null);
    location.replace(source);
    return;
  }
  const name = fileName(source, disposition);
  document.title = `${name} (COD image)`;
  downloadButton(name, bytes);
  open(new File([bytes], name, { type: 'image/zyn-cod' }));
}

main();
