#!/usr/bin/env node
// What the content script costs a page without COD pictures: a page of 2000 elements (text, links,
// tables, 200 images, a form) loaded again and again in headless Chromium with and without the
// extension. Prints the median time to DOMContentLoaded and to load, and the renderer's script
// time per load (Performance.getMetrics ScriptDuration, which counts content scripts too), and the
// differences (each load with the extension against its neighbour without); and the content
// script's own run on the page, timed inside a copy of the package whose content script notes its
// time on the page's root element. Target: under 2 ms added. Usage: node extension/bench/content-cost.mjs [LOADS]
import fs from 'node:fs';
import path from 'node:path';
import { built, launchChromium, scratch, serve } from '../test/support.mjs';

const loads = Number(process.argv[2] || 40);
const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
  '1f15c4890000000d49444154789c6360f8cfc0f01f0005000201a5f6d1d90000000049454e44ae426082', 'hex');

function page() {
  const parts = ['<!doctype html><html><head><meta charset="utf-8"><title>2000 elements</title></head><body>'];
  let n = 0;
  while (n < 2000) {
    parts.push(`<div class="row"><p>Paragraph ${n} with <a href="/l${n}">a link</a> and <b>bold</b> text.</p>`,
      `<img src="/i${n % 50}.png" width="16" height="16" alt="">`,
      `<table><tr><td>${n}</td><td>cell</td></tr></table></div>`);
    n += 10;  // div, p, a, b, img, table, tbody, tr, td, td
  }
  parts.push('<form><input name="q"><button>Go</button></form></body></html>');
  return parts.join('\n');
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// A copy of the Chromium package whose content script writes the time of its own run into
// data-quorvane-cost.
function timedPackage() {
  const root = scratch('timed');
  fs.cpSync(path.join(built, 'chromium'), path.join(root, 'chromium'), { recursive: true });
  const file = path.join(root, 'chromium', 'content.js');
  fs.writeFileSync(file, `const quorvaneStart = performance.now();\n${fs.readFileSync(file, 'utf8')}\n` +
    'document.documentElement.setAttribute("data-quorvane-cost", String(performance.now() - quorvaneStart));\n');
  return root;
}

async function open(withExtension) {
  let browser;
  if (withExtension) ({ browser } = await launchChromium({ root: timedPackage() }));
  else {
    const { default: puppeteer } = await import('puppeteer-core');
    const args = ['--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, pipe: true, args });
  }
  const tab = await browser.newPage();
  const session = await tab.createCDPSession();
  await session.send('Performance.enable');
  const scriptTime = async () => (await session.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value;
  return {
    browser,
    async load(url) {
      const before = await scriptTime();
      await tab.goto(url, { waitUntil: 'load' });
      await new Promise((r) => setTimeout(r, 30));  // scripts that run after load
      const after = await scriptTime();
      const [dcl, load, own] = await tab.evaluate(() => {
        const [n] = performance.getEntriesByType('navigation');
        return [n.domContentLoadedEventEnd, n.loadEventEnd, Number(document.documentElement.getAttribute('data-quorvane-cost') || 0)];
      });
      return { dcl, load, script: (after - before) * 1000, own };
    },
  };
}

// Loads alternate between the two browsers, so that both see the same machine; the figures are
// medians of each browser's loads and of the differences of neighbouring pairs.
async function measure(url) {
  const plain = await open(false), withExtension = await open(true);
  const results = { plain: [], extension: [], added: [] };
  for (let i = 0; i < loads + 5; ++i) {
    const order = i % 2 ? [plain, withExtension] : [withExtension, plain];
    const [first, second] = [await order[0].load(`${url}?${i}`), await order[1].load(`${url}?${i}`)];
    const [p, e] = i % 2 ? [first, second] : [second, first];
    if (i < 5) continue;  // warm-up
    results.plain.push(p);
    results.extension.push(e);
    results.added.push({ dcl: e.dcl - p.dcl, load: e.load - p.load, script: e.script - p.script, own: e.own });
  }
  await plain.browser.close();
  await withExtension.browser.close();
  const summary = (list) => Object.fromEntries(['dcl', 'load', 'script', 'own'].map((k) => [k, median(list.map((x) => x[k]))]));
  return { plain: summary(results.plain), extension: summary(results.extension), added: summary(results.added) };
}

const routes = new Map([['/page.html', { body: page() }]]);
for (let i = 0; i < 50; ++i) routes.set(`/i${i}.png`, { body: png, type: 'image/png' });
const server = await serve(routes);
const url = `${server.url}page.html`;
const { plain, extension, added } = await measure(url);
await server.close();
const row = (name, key) => `| ${name} | ${plain[key].toFixed(2)} | ${extension[key].toFixed(2)} | ${added[key].toFixed(2)} |`;
console.log(`Content script cost, ${loads} loads of a page of 2000 elements (medians, ms)\n`);
console.log('| measure | without | with the extension | added |\n|---|---:|---:|---:|');
console.log([row('DOMContentLoaded', 'dcl'), row('load', 'load'), row('renderer script time per load', 'script'),
  row('the content script\'s own run', 'own')].join('\n'));
