// The app every bundler builds: the package's decoder draws c.cod into #out, and its drop-in takes
// over the page's <embed>.
import { decode } from 'quorvane';
import 'quorvane/drop-in';

const bytes = new Uint8Array(await (await fetch(new URL('c.cod', document.baseURI))).arrayBuffer());
const { width, height, data } = await decode(bytes);
const canvas = document.getElementById('out');
canvas.width = width;
canvas.height = height;
canvas.getContext('2d').putImageData(new ImageData(data, width, height), 0, 0);
document.body.dataset.state = 'shown';
