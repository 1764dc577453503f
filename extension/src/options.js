// The options page (also the toolbar button's popup): COD images on or off for the current site,
// incremental display, and what the extension did on the current page.
const api = globalThis.browser ?? globalThis.chrome;
const $ = (id) => document.getElementById(id);

function siteOf(url) {
  try {
    const u = new URL(url);
    if (u.protocol === 'file:') return 'file://';
    return /^https?:$/.test(u.protocol) ? u.origin : null;
  } catch {
    return null;
  }
}

async function main() {
  const [tab] = await api.tabs.query({ active: true, currentWindow: true });
  const site = siteOf(tab?.url);
  const { disabledSites = [], incremental = 'page' } = await api.storage.local.get(['disabledSites', 'incremental']);
  $('incremental').value = incremental;
  $('incremental').addEventListener('change', (e) => api.storage.local.set({ incremental: e.target.value }));
  const box = $('site-enabled');
  if (site) {
    $('site').textContent = site;
    box.checked = !disabledSites.includes(site);
    box.addEventListener('change', async () => {
      const { disabledSites: now = [] } = await api.storage.local.get('disabledSites');
      const next = box.checked ? now.filter((s) => s !== site) : [...new Set([...now, site])];
      await api.storage.local.set({ disabledSites: next });
    });
  } else {
    box.disabled = true;
  }
  if (tab) {
    const key = `tab:${tab.id}`;
    const { [key]: r } = await api.storage.session.get(key);
    if (r) {
      $('report').textContent = [`COD pictures in viewer frames: ${r.pictures}`, `<img> pictures decoded: ${r.images}`,
        `shown: ${r.shown}`, ...r.messages.map((m) => `message: ${m}`)].join('\n');
    }
  }
}

main();
