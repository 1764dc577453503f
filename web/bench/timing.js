// The WebAssembly side of the benchmark, the same in node and in a page: qv_decode_into to RGBA
// rows into a buffer made once, in batches of about 10 ms, the fastest of 25 batches' times per
// decode, in microseconds (as native_decode_times.cpp measures the native library). The fastest,
// not the median: on a shared machine the other loads only ever add time.
export function decodeMicroseconds(codec, bytes, { palette = false } = {}) {
  const e = codec.exports;
  const file = e.qvw_malloc(bytes.length);
  new Uint8Array(e.memory.buffer).set(bytes, file);
  const decoder = e.qvw_decoder_new();
  e.qv_set_palette(decoder, palette ? 1 : 0, 1);
  const sizes = e.qvw_malloc(8);
  e.qv_output_size(decoder, file, bytes.length, sizes, sizes + 4);
  const [width, height] = new Uint32Array(e.memory.buffer, sizes, 2);
  const length = width * height * 4;
  const out = e.qvw_malloc(length);
  const once = () => e.qv_decode_into(decoder, file, bytes.length, 1, out, width * 4, length, 0);
  for (let i = 0; i < 3; ++i) once();
  let start = performance.now();
  once();
  const single = (performance.now() - start) * 1000;
  const batch = Math.max(1, Math.floor(10000 / Math.max(single, 1)));
  const times = [];
  for (let r = 0; r < 25; ++r) {
    start = performance.now();
    for (let i = 0; i < batch; ++i) once();
    times.push(((performance.now() - start) * 1000) / batch);
  }
  e.qvw_free(out);
  e.qvw_free(sizes);
  e.qv_decoder_free(decoder);
  e.qvw_free(file);
  return Math.min(...times);
}
