// The COD encoder: a picture to a COD file of version 2.3, 2.4 or 2.5 that the decoder reads.
//
// Pipeline: RGB to the decoder's YIQ (the exact inverse of its integer tables, luminance centred by
// the y plane's levelOffset), forward filters that invert the decoder's synthesis, per-band
// quantisation with steps weighted by each band's reconstruction gain, zero trees, the adaptive
// arithmetic code, and the file header. Rate control searches one global step for a byte target;
// every result is decoded with the decoder itself, so the PSNR reported is the PSNR of the file.
// Pure: no platform call but global memory (through the decoder it runs).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

// Pixels in top-down rows, channels 1 (grey) or 3 (red, green, blue), 8 bits each.
struct EncoderPicture {
  int32_t width = 0, height = 0, channels = 0;
  const uint8_t* pixels = nullptr;
};

enum class RateTarget {
  kQuality,  // a fixed quality, whatever the size
  kBytes,    // at most targetBytes, as close below as the image allows
};

struct EncodeOptions {
  int minorVersion = 5;   // 3, 4 or 5
  int levels = -1;        // -1: chosen from the picture size
  bool grey = false;      // code a colour picture as grey (its luminance)
  RateTarget target = RateTarget::kQuality;
  int64_t targetBytes = 0;
  double quality = 75;    // 0 (smallest) to 100 (finest steps); 75 is about what others' q75 gives
  bool fitModule = false; // whatever the target, keep the file under kModuleFileLimit bytes
  int chromaUncoded = -1; // finest levels of i and q left uncoded; -1: the default
  // Split each plane into a first stream and a restart stream (whose fresh model suits the finer
  // bands): -1 where that makes the plane smaller, 0 never, 1 always.
  int restart = -1;
  // Place plane y's restart where its two streams take the decoder about equal work, so that they
  // decode side by side (by default only where that costs under half a per cent of the plane).
  bool parallelDecode = false;
  int threads = 0;        // worker threads for planes and trial encodes; 0: one per processor
  // Called now and then with the fraction of the work done (0 to 1), always from the calling thread.
  std::function<void(double)> progress;
};

struct EncodeResult {
  std::vector<uint8_t> file;
  double psnr = 0;              // of the decoded picture against the input, all channels; 99 when exact
  int planes = 0;               // 1 grey, 3 colour
  int levels = 0;
  int chromaUncoded = 0;
  double step = 0;              // the global quantiser step chosen
  int64_t planeBytes[3] = {0, 0, 0};  // section bytes of y, i, q (alphabet and restart stream included)
  // The decoder's work for each plane's first and restart streams (symbols, and a third of one per
  // bit); 0 for a stream that is not there.
  double streamWork[3][2] = {{0, 0}, {0, 0}, {0, 0}};
};

// Largest number of levels the decoder accepts for the size: the coarsest band at least 2 x 2.
int MaxLevelsFor(int32_t width, int32_t height);

// Encodes picture. Returns false with a one-line reason for impossible options or targets.
[[nodiscard]] bool EncodePicture(const EncoderPicture& picture, const EncodeOptions& options,
                                 EncodeResult* result, std::string* error);

// PSNR of decoded against original, both width x height x channels bytes; 99 for identical pictures.
double PicturePsnr(const uint8_t* original, const uint8_t* decoded, int64_t samples);

// Decodes a COD file with the decoder into top-down rows of red, green, blue (or grey) bytes as the
// tools show them (the DIB's bytes read as blue, green, red). False when the decoder refuses it.
[[nodiscard]] bool DecodeForCheck(const std::vector<uint8_t>& file, std::vector<uint8_t>* pixels,
                                  int32_t* width, int32_t* height, int* channels);

}  // namespace quorvane
