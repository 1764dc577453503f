// COD files at the edges of the decode budget, for the module's tests natively and under Wine: the
// smallest files that declare the largest colour picture (79 and 619 bytes), one of 78 KB with real
// symbols, pictures just beyond the budget, and the largest ones it takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BudgetFile {
  std::string name;
  std::vector<uint8_t> bytes;
  bool shown;  // the module shows it; otherwise it is refused before anything is allocated
  int16_t width, height;
  bool colour;
  int levels;
};

std::vector<BudgetFile> BudgetFiles();
