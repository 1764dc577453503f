// The files of budget_files.h.
#include "tests/support/budget_files.h"

#include "codec/header_layout.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

namespace {

// A valid colour file of no symbols at all: the header of a file of this size and levels, and three
// empty plane sections of one alphabet-size byte each.
std::vector<uint8_t> EmptyPlanes(int16_t width, int16_t height, uint16_t levels) {
  CodSpec spec;
  spec.colourType = 62;
  spec.width = width;
  spec.height = height;
  spec.levels = levels;
  std::vector<uint8_t> file = BuildCod(spec);
  const uint32_t header = header_layout::HeaderBytes(5, levels);
  file.resize(header);
  for (int p = 0; p < 3; ++p) {
    const uint32_t next = header + uint32_t(p) + 1;  // the section after plane p, or the end
    for (int b = 0; b < 4; ++b) file[header_layout::kNextPlaneOffsetsAt + 4 * p + b] = uint8_t(next >> (8 * b));
    file.push_back(0);
  }
  return file;
}

}  // namespace

std::vector<BudgetFile> BudgetFiles() {
  return {
      {"bomb-79", EmptyPlanes(32767, 21845, 0), false, 32767, 21845, true, 0},
      {"bomb-619", EmptyPlanes(32767, 21845, 10), false, 32767, 21845, true, 10},
      {"symbols-78k", SymbolFilledCod(32767, 21845, 62, 10, 78625, 3), false, 32767, 21845, true, 10},
      // Just beyond the memory budget in colour, and the pixel budget in grey.
      {"colour-7240", SymbolFilledCod(7240, 7240, 62, 5, 3000, 5), false, 7240, 7240, true, 5},
      {"grey-8200", SymbolFilledCod(8200, 8200, 61, 3, 3000, 5), false, 8200, 8200, false, 3},
      // The largest pictures it takes: 8000 x 6000 colour, and 64 Mi padded grey samples.
      {"colour-8000x6000", SymbolFilledCod(8000, 6000, 62, 5, 20000, 9), true, 8000, 6000, true, 5},
      {"grey-8192", SymbolFilledCod(8192, 8192, 61, 5, 20000, 9), true, 8192, 8192, false, 5},
  };
}
