// The peak memory of a decode from its shape, following the blocks the pipeline allocates.
#include "decode/decode_budget.h"

#include <algorithm>

namespace quorvane {

namespace {

// The quantizer's histogram, error rows and lookup tables: less than this for any picture up to
// 32767 pixels wide.
constexpr uint64_t kQuantizerTables = uint64_t(1) << 20;
// The preview bitmap header with its colour table, the palette and the like, throughout.
constexpr uint64_t kSmallBlocks = 4096;

uint64_t PaddedRow(uint64_t bytes) { return (bytes + 3) & ~uint64_t(3); }

}  // namespace

DecodeShape DecodeShapeOf(int64_t width, int64_t height, bool colour, int levels) {
  const int64_t unit = int64_t(1) << std::clamp(levels, 0, 10);
  return {colour ? 3 : 1, width, height, (width + unit - 1) / unit * unit, (height + unit - 1) / unit * unit,
          colour ? 24 : 8};
}

uint64_t DecodePeakBytes(const DecodeShape& s, bool palette, bool previews) {
  const uint64_t width = uint64_t(std::max<int64_t>(s.width, 0)), height = uint64_t(std::max<int64_t>(s.height, 0));
  const uint64_t paddedWidth = uint64_t(std::max<int64_t>(s.paddedWidth, 0));
  const uint64_t paddedHeight = uint64_t(std::max<int64_t>(s.paddedHeight, 0));
  const uint64_t samples = paddedWidth * paddedHeight;
  const uint64_t rowBytes = width * uint64_t(s.bitsPerPixel) / 8;
  const uint64_t rows = PaddedRow(rowBytes) * height;
  const bool colour = s.planeCount == 3;
  const uint64_t throughout = uint64_t(s.planeCount) * samples * 2 + rows + kSmallBlocks;

  // One byte per position of a quarter plane marks the zero trees.
  const uint64_t treeFlags = (paddedWidth / 2) * (paddedHeight / 2);
  // The finest level: its low rows and three rows of results.
  const uint64_t synthesis = (paddedHeight / 2 + 3) * paddedWidth * 2;
  uint64_t reconstruction = synthesis;
  if (previews) {
    // The largest preview, half the padded size: a buffer of its own when the rows cannot hold it
    // (kept while levels are undone), its copy in the caller's format (up to 4 bytes a pixel) and,
    // for a colour picture on a palette display, its palette indices and the quantizer's tables
    // (while it is shown).
    const uint64_t previewPixels = (paddedWidth / 2) * (paddedHeight / 2);
    const uint64_t previewBytes = PaddedRow((paddedWidth / 2) * (colour ? 3 : 1)) * (paddedHeight / 2);
    const uint64_t sideBuffer = previewBytes > rows ? previewBytes : 0;
    const uint64_t mapped = colour && palette ? PaddedRow(paddedWidth / 2) * (paddedHeight / 2) + kQuantizerTables : 0;
    const uint64_t shown = 4 * previewPixels + mapped;
    reconstruction = sideBuffer + std::max(synthesis, shown);
  }
  uint64_t reduction = 0;
  if (palette && colour) {
    // Padded rows are gathered into a buffer of their own before they are reduced.
    const uint64_t gathered = PaddedRow(rowBytes) != rowBytes ? rows : 0;
    reduction = gathered + width * height + kQuantizerTables;
  }
  return throughout + std::max({treeFlags, reconstruction, reduction});
}

}  // namespace quorvane
