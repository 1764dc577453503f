// The extension's manifest for each browser, from one description. Why each permission is asked
// for is written in extension/README.md.
export const NAME = 'Quorvane COD viewer';
export const GECKO_ID = 'cod-viewer@quorvane';

export function manifest(browser, version) {
  const common = {
    manifest_version: 3,
    name: NAME,
    version,
    description: 'Shows COD images (image/zyn-cod) on every page, in web archives and behind direct links, as the plug-in module did.',
    icons: { 48: 'icons/48.png', 96: 'icons/96.png', 128: 'icons/128.png' },
    host_permissions: ['<all_urls>'],
    // Frames without an address of their own (about:blank, srcdoc) that a page writes into too.
    content_scripts: [{ matches: ['<all_urls>'], js: ['content.js'], all_frames: true, match_about_blank: true, run_at: 'document_end' }],
    web_accessible_resources: [{ resources: ['frame.html', 'viewer.html'], matches: ['<all_urls>'] }],
    action: { default_title: 'COD images', default_popup: 'options.html', default_icon: { 48: 'icons/48.png' } },
    options_ui: { page: 'options.html', open_in_tab: false },
    // The decoder is WebAssembly inside the package: the extension's pages may compile it; no page
    // of the web and no content script can.
    content_security_policy: { extension_pages: "script-src 'self' 'wasm-unsafe-eval'; object-src 'self'" },
  };
  if (browser === 'chromium') {
    return {
      ...common,
      minimum_chrome_version: '121',
      permissions: ['storage', 'declarativeNetRequestWithHostAccess', 'contextMenus', 'webNavigation'],
      background: { service_worker: 'background.js', type: 'module' },
    };
  }
  if (browser === 'firefox') {
    return {
      ...common,
      permissions: ['storage', 'webRequest', 'webRequestBlocking', 'contextMenus', 'webNavigation'],
      background: { scripts: ['background.js'], type: 'module' },
      browser_specific_settings: {
        gecko: { id: GECKO_ID, strict_min_version: '128.0', data_collection_permissions: { required: ['none'] } },
      },
    };
  }
  throw new Error(`no manifest for ${browser}`);
}
