// The functions the WebAssembly module imports from its page ("env"); web/codec.js provides them.
mergeInto(LibraryManager.library, {
  qvw_on_preview: function (level, levels, width, height, format, pixels, stride) { return 0; },
});
