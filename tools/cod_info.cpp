// `cod info`: the header of a COD file, plane by plane, as text or JSON.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "codec/codec.h"
#include "tools/cod_commands.h"
#include "tools/cod_read.h"
#include "tools/image_io.h"

namespace {

const char kHelp[] =
    "usage: cod info IN.cod [--json]\n"
    "  prints the version, size, colour type, levels and, for each plane, its offsets, alphabet and\n"
    "  band table (index, maximum, minimum, quantiser levels)\n";

const char* const kPlaneNames[3] = {"y", "i", "q"};

std::string BandName(int b, int levels) {
  if (b == 3 * levels) return "approximation";
  const int level = levels - 1 - b / 3;
  static const char* const kOrientation[3] = {"lower-left", "upper-right", "lower-right"};
  return std::string(kOrientation[b % 3]) + " of level " + std::to_string(level);
}

void PrintText(const ImageHeader& h, const std::vector<uint8_t>& file, uint32_t fileSize) {
  std::printf("version        %.8s (%d.%d)\n", h.versionTag, 2, h.minorVersion);
  std::printf("file size      %u bytes\n", fileSize);
  std::printf("image          %d x %d, %s\n", h.width, h.height, h.colourType == kColourTypeGrey ? "grey (61)" : "colour (62)");
  std::printf("levels         %d (padded %d x %d)\n", h.levels, h.paddedWidth, h.paddedHeight);
  std::printf("header length  %u%s\n", h.headerLength, h.headerLength ? "" : " (sections follow the header)");
  if (h.minorVersion == 5) std::printf("extra block    %u bytes\n", h.extraLength);
  for (int p = 0; p < h.planeCount(); ++p) {
    const PlaneHeader& plane = h.planes[p];
    std::printf("plane %s\n", kPlaneNames[p]);
    std::printf("  section offset    %u\n", h.sectionOffset[p]);
    std::printf("  alphabet          %u characters:", h.alphabetSize[p]);
    for (int c = 0; c < h.alphabetSize[p]; ++c) std::printf(" %d", int(file[h.sectionOffset[p] + 1 + c]) - 128);
    std::printf("\n");
    std::printf("  level offset      %d\n", plane.levelOffset);
    std::printf("  uncoded levels    %d\n", plane.uncodedLevels);
    std::printf("  next plane offset %u\n", uint32_t(plane.nextPlaneOffset));
    if (plane.restartOffset > 0) {
      std::printf("  restart offset    %d\n", plane.restartOffset);
    } else {
      std::printf("  restart offset    none\n");
    }
    for (int b = 0; b <= 3 * h.levels; ++b)
      std::printf("  band %2d %-26s max %6d min %6d levels %5d\n", b, BandName(b, h.levels).c_str(), plane.bandMax[b],
                  plane.bandMin[b], plane.bandLevels[b]);
  }
}

void PrintJson(const ImageHeader& h, const std::vector<uint8_t>& file, uint32_t fileSize) {
  std::ostringstream out;
  out << "{\"version\":\"2." << h.minorVersion << "\",\"versionTag\":\"";
  for (char c : h.versionTag) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out << c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
      out << escaped;
    }
  }
  out << "\",\"fileSize\":" << fileSize << ",\"width\":" << h.width << ",\"height\":" << h.height
      << ",\"colourType\":" << h.colourType << ",\"levels\":" << h.levels << ",\"paddedWidth\":" << h.paddedWidth
      << ",\"paddedHeight\":" << h.paddedHeight << ",\"headerLength\":" << h.headerLength
      << ",\"extraLength\":" << h.extraLength << ",\"planes\":[";
  for (int p = 0; p < h.planeCount(); ++p) {
    const PlaneHeader& plane = h.planes[p];
    out << (p ? "," : "") << "{\"name\":\"" << kPlaneNames[p] << "\",\"sectionOffset\":" << h.sectionOffset[p]
        << ",\"alphabet\":[";
    for (int c = 0; c < h.alphabetSize[p]; ++c) out << (c ? "," : "") << int(file[h.sectionOffset[p] + 1 + c]) - 128;
    out << "],\"levelOffset\":" << plane.levelOffset << ",\"uncodedLevels\":" << plane.uncodedLevels
        << ",\"nextPlaneOffset\":" << uint32_t(plane.nextPlaneOffset)
        << ",\"restartOffset\":" << (plane.restartOffset > 0 ? plane.restartOffset : 0) << ",\"bands\":[";
    for (int b = 0; b <= 3 * h.levels; ++b)
      out << (b ? "," : "") << "{\"max\":" << plane.bandMax[b] << ",\"min\":" << plane.bandMin[b]
          << ",\"levels\":" << plane.bandLevels[b] << "}";
    out << "]}";
  }
  out << "]}\n";
  std::cout << out.str();
}

}  // namespace

int RunInfo(const Arguments& args) {
  std::string input;
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--json") {
      json = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return UsageError("info: unknown option '" + a + "'");
    } else if (input.empty()) {
      input = a;
    } else {
      return UsageError("info: more than one input file");
    }
  }
  if (input.empty()) return UsageError("info needs IN.cod");
  std::string error;
  std::vector<uint8_t> file;
  if (!ReadCodFile(input, &file, &error)) return Complain(input, error, 1);
  if (file.size() > 0xFFFFFFFFu) return Complain(input, "file too large", 1);
  ImageHeader header;
  if (const char* refusal = ParseImageHeader(file.data(), uint32_t(file.size()), &header))
    return Complain(input, refusal, 1);
  if (json) {
    PrintJson(header, file, uint32_t(file.size()));
  } else {
    PrintText(header, file, uint32_t(file.size()));
  }
  return 0;
}
