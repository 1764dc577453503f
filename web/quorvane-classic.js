// The drop-in for pages that load scripts the classic way: <script src=".../quorvane-classic.js">,
// as web-archive replay tools inject their scripts into replayed pages. It loads the drop-in
// module (quorvane.js) from beside itself, which then finds and shows the page's COD images.
(function () {
  'use strict';
  var script = document.currentScript;
  if (!script || !script.src) return;
  // Where this script really came from. A replayed page's URL functions are wrapped so that the
  // page's own URLs name archived resources, and the replay may report this script under another
  // address than the one it was fetched from; the browser's record of its fetches is not wrapped.
  // The modules, the worker and the WebAssembly then load from that same place.
  var from = script.src;
  var fetched = performance.getEntriesByType ? performance.getEntriesByType('resource') : [];
  for (var i = fetched.length - 1; i >= 0; --i) {
    if (/\/quorvane-classic\.js(\?|#|$)/.test(fetched[i].name)) {
      from = fetched[i].name;
      break;
    }
  }
  import(new URL('quorvane.js', from).href).then(function (dropIn) {
    dropIn.configure({ base: from });
  }).catch(function (error) {
    console.error('quorvane: the drop-in could not be loaded:', error);
  });
})();
