// Builds COD files symbol by symbol for tests: header fields as given, each plane's characters coded
// with the arithmetic encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kEnd = -1;  // in a symbol list: the end symbol

struct PlaneSpec {
  std::vector<int> alphabet;       // coefficient levels, -128 to 127 (stored as level + 128)
  std::vector<int> symbols;        // character indices into alphabet, or kEnd
  bool restart = false;            // write a restart stream with restartSymbols
  std::vector<int> restartSymbols;
  int16_t levelOffset = 0;
  int16_t uncodedLevels = 0;
  // Per subband index (3L + 1 entries); empty means bandMax 1, bandMin -1, bandLevels 1 everywhere.
  std::vector<int16_t> bandMax, bandMin, bandLevels;
};

struct CodSpec {
  int minor = 5;               // 3, 4 or 5
  char revision = 'a';
  char codingMark = 'Z';
  int16_t width = 8, height = 8;
  uint16_t colourType = 61;
  uint16_t levels = 1;
  uint16_t headerLength = 0;   // 0: sections follow the header
  std::vector<uint8_t> extra;  // 2.5 extra block
  std::vector<uint8_t> gap;    // bytes between the fields read and the y section (needs headerLength)
  PlaneSpec planes[3];
};

// Random symbols over a small alphabet (a zero-tree root among them) at every position of every
// plane of the colour type: coefficients in every band, hence a busy picture in which a pixel taken
// from the wrong place differs from its neighbours. Luminance offset 128; no uncoded levels.
CodSpec RandomSymbolSpec(int minor, uint16_t colourType, int16_t width, int16_t height, uint16_t levels,
                         unsigned seed);

// A file of at most maxBytes bytes (and close below) for a picture of any size: the planes start with
// random symbols over RandomSymbolSpec's alphabet, as many as fit, and no end symbol, so that a decode
// reads symbols at every position, the later ones from the next section's bytes and past the end.
std::vector<uint8_t> SymbolFilledCod(int16_t width, int16_t height, uint16_t colourType, uint16_t levels,
                                     size_t maxBytes, unsigned seed);

// The encoded file. Offsets of the plane sections and restart streams are filled in.
std::vector<uint8_t> BuildCod(const CodSpec& spec);

// Byte offset of the field after the band range table (for tests that patch fields).
size_t RestartOffsetField(const CodSpec& spec);

// File image as the decoder sees it: the bytes followed by 2048 zero bytes.
std::vector<uint8_t> WithTrailer(const std::vector<uint8_t>& file);
