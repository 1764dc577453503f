// The viewer frame that stands in a page for an <embed> or <object>: the drop-in script, run in
// the extension's page, shows the file in a window of the element's box (previews, the picture
// stretched over the box, the "Image Info " menu, the module's messages). What to show comes from
// the background, for the ticket in the frame's address, never from the page around it.
import './quorvane.js';
import { readParameters } from './window.js';

const api = globalThis.browser ?? globalThis.chrome;
const token = location.hash.slice(1);

function report(outcome, text = null) {
  api.runtime.sendMessage({ type: 'shown', token, outcome, text }).catch(() => {});
}

async function show() {
  const ticket = await api.runtime.sendMessage({ type: 'ticket', token }).catch(() => null);
  if (!ticket) return;
  // The frame's state on its root element, for whoever inspects it (the tests do).
  const root = document.documentElement;
  root.dataset.previews = '0';
  document.addEventListener('quorvane-preview', () => { root.dataset.previews = String(Number(root.dataset.previews) + 1); });
  document.addEventListener('quorvane-ready', () => {
    root.dataset.state = 'ready';
    report('ready');
  }, { once: true });
  document.addEventListener('quorvane-message', (event) => {
    const text = String(event.detail?.text ?? '');
    root.dataset.message = text;
    // A DEBUG box is a note on the way (the colour type); the others end the decode.
    const note = event.detail?.caption === 'DEBUG';
    if (!note) root.dataset.state = 'message';
    report(note ? 'note' : 'message', text);
  });
  const options = readParameters(ticket.params);
  const incremental = ticket.incremental === 'page' ? options.incremental : ticket.incremental === 'on';
  const embed = document.createElement('embed');
  embed.type = 'image/zyn-cod';
  embed.src = ticket.url;
  embed.width = String(ticket.box.width);
  embed.height = String(ticket.box.height);
  if (!options.dither) embed.setAttribute('dither', 'false');
  if (!incremental) embed.setAttribute('incremental', 'false');
  document.body.appendChild(embed);
}

show();
