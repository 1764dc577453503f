// `cod info`: a summary of a COD file's header, or every field plane by plane, as text or JSON.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <sstream>

#include <quorvane/quorvane.h>

#include <memory>

#include "codec/codec.h"
#include "tools/cod_commands.h"
#include "tools/cod_read.h"
#include "tools/image_io.h"

using namespace quorvane;

namespace {

const char kHelp[] =
    "usage: cod info IN.cod... [--verbose] [--json] [-o OUT | -d DIR]\n"
    "  prints a summary of each file: version, size, grey or colour, levels, bits per pixel and the\n"
    "  compression ratio (uncompressed 8-bit samples to file size)\n"
    "  --verbose, -v   then, for each plane, its offsets, alphabet and band table (index, maximum,\n"
    "                  minimum, quantiser levels)\n"
    "  --json          all of it as one JSON object per file, one per line, with what a collection\n"
    "                  records: revision (the tag's letter), colour (\"colour\" or \"grey\"), and\n"
    "                  complete (false, with a reason, for a file that does not decode whole: cut\n"
    "                  inside its header's sections or its coded data, or damaged); a cut file whose\n"
    "                  header gives its size is described, not refused\n"
    "  -o OUT          write to OUT instead of standard output; -d DIR: DIR/<input name>.txt (.json)\n";

struct InfoSettings {
  bool json = false, verbose = false;
};

int InfoOne(const std::string& input, const std::string& output, const InfoSettings& settings, bool* printed);

// printf into a string.
void Appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string* out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length > 0) out->append(line, std::min(size_t(length), sizeof line - 1));
}

// JSON string contents: quotes, backslashes and control characters escaped; other bytes as they are.
std::string JsonText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (uint8_t(c) < 32) {
      Appendf(&out, "\\u%04x", unsigned(uint8_t(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// Bits of file per pixel, and uncompressed 8-bit samples to file bytes.
double CodedBitsPerPixel(const ImageHeader& h, uint32_t fileSize) { return 8.0 * fileSize / (double(h.width) * h.height); }
double CompressionRatio(const ImageHeader& h, uint32_t fileSize) {
  return fileSize ? double(h.width) * h.height * h.planeCount() / fileSize : 0.0;
}

const char* const kPlaneNames[3] = {"y", "i", "q"};

// The version tag's revision letter (byte 6): the character when it is printable ASCII, else "0x"
// and two hexadecimal digits (as migration manifests write it).
std::string RevisionText(uint8_t byte) {
  if (byte > 0x20 && byte < 0x7F) return std::string(1, char(byte));
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", unsigned(byte));
  return text;
}

// The 8-byte version tag as JSON string contents: printable ASCII as it is, any other byte as \\u00XX.
std::string TagJson(const char* tag) {
  std::string out;
  for (int k = 0; k < 8; ++k) {
    const char c = tag[k];
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += c;
    } else {
      Appendf(&out, "\\u%04x", unsigned(uint8_t(c)));
    }
  }
  return out;
}

// Whether the file decodes whole: "" when it does, else why not (a decode that read past the end
// of the coded data, or the decoder's refusal).
std::string WhyIncomplete(const std::vector<uint8_t>& file, bool colour) {
  std::unique_ptr<qv_decoder, void (*)(qv_decoder*)> decoder(qv_decoder_new(), qv_decoder_free);
  if (!decoder) return "not enough memory to decode the image";
  qv_image image;
  const qv_status status = qv_decode(decoder.get(), file.data(), file.size(), colour ? QV_FORMAT_RGB : QV_FORMAT_GREY,
                                     &image);
  if (status != QV_OK) {
    const char* message = qv_decoder_message(decoder.get());
    return message ? message : qv_status_message(status);
  }
  qv_image_free(decoder.get(), &image);
  return qv_decoder_truncated(decoder.get()) ? "truncated: the coded data ends before the planes do" : "";
}

std::string CompletenessJson(const std::string& reason) {
  return reason.empty() ? ",\"complete\":true" : ",\"complete\":false,\"reason\":\"" + JsonText(reason) + "\"";
}

std::string BandName(int b, int levels) {
  if (b == 3 * levels) return "approximation";
  const int level = levels - 1 - b / 3;
  static const char* const kOrientation[3] = {"lower-left", "upper-right", "lower-right"};
  return std::string(kOrientation[b % 3]) + " of level " + std::to_string(level);
}

std::string FormatText(const std::string& name, const ImageHeader& h, const std::vector<uint8_t>& file,
                       uint32_t fileSize, bool verbose) {
  std::string out;
  out += "file               " + name + "\n";
  Appendf(&out, "version            2.%d (%.8s)\n", h.minorVersion, h.versionTag);
  Appendf(&out, "image              %d x %d, %s\n", h.width, h.height, h.colourType == kColourTypeGrey ? "grey" : "colour");
  Appendf(&out, "levels             %d\n", h.levels);
  Appendf(&out, "file size          %u bytes\n", fileSize);
  Appendf(&out, "bits per pixel     %.4g\n", CodedBitsPerPixel(h, fileSize));
  Appendf(&out, "compression ratio  %.1f:1\n", CompressionRatio(h, fileSize));
  if (!verbose) return out;
  Appendf(&out, "colour type        %d\n", h.colourType);
  Appendf(&out, "padded size        %d x %d\n", h.paddedWidth, h.paddedHeight);
  Appendf(&out, "header length      %u%s\n", h.headerLength, h.headerLength ? "" : " (sections follow the header)");
  if (h.minorVersion == 5) Appendf(&out, "extra block        %u bytes\n", h.extraLength);
  for (int p = 0; p < h.planeCount(); ++p) {
    const PlaneHeader& plane = h.planes[p];
    Appendf(&out, "plane %s\n", kPlaneNames[p]);
    Appendf(&out, "  section offset    %u\n", h.sectionOffset[p]);
    Appendf(&out, "  alphabet          %u characters:", h.alphabetSize[p]);
    for (int c = 0; c < h.alphabetSize[p]; ++c) Appendf(&out, " %d", int(file[h.sectionOffset[p] + 1 + c]) - 128);
    out += "\n";
    Appendf(&out, "  level offset      %d\n", plane.levelOffset);
    Appendf(&out, "  uncoded levels    %d\n", plane.uncodedLevels);
    Appendf(&out, "  next plane offset %u\n", uint32_t(plane.nextPlaneOffset));
    if (plane.restartOffset > 0) {
      Appendf(&out, "  restart offset    %d\n", plane.restartOffset);
    } else {
      out += "  restart offset    none\n";
    }
    for (int b = 0; b <= 3 * h.levels; ++b)
      Appendf(&out, "  band %2d %-26s max %6d min %6d levels %5d\n", b, BandName(b, h.levels).c_str(), plane.bandMax[b],
              plane.bandMin[b], plane.bandLevels[b]);
  }
  return out;
}

std::string FormatJson(const std::string& name, const ImageHeader& h, const std::vector<uint8_t>& file,
                       uint32_t fileSize) {
  const std::string completeness = CompletenessJson(WhyIncomplete(file, h.colourType != kColourTypeGrey));
  std::ostringstream out;
  std::string summary;
  Appendf(&summary, ",\"codedBitsPerPixel\":%.6g,\"compressionRatio\":%.6g", CodedBitsPerPixel(h, fileSize),
          CompressionRatio(h, fileSize));
  out << "{\"file\":\"" << JsonText(name) << "\",\"version\":\"2." << h.minorVersion << "\",\"versionTag\":\""
      << TagJson(h.versionTag) << "\",\"revision\":\"" << JsonText(RevisionText(file[6])) << "\",\"fileSize\":" << fileSize
      << ",\"width\":" << h.width << ",\"height\":" << h.height << ",\"colour\":\""
      << (h.colourType == kColourTypeGrey ? "grey" : "colour") << "\",\"colourType\":" << h.colourType
      << ",\"levels\":" << h.levels << ",\"paddedWidth\":" << h.paddedWidth
      << ",\"paddedHeight\":" << h.paddedHeight << ",\"headerLength\":" << h.headerLength
      << ",\"extraLength\":" << h.extraLength << summary << completeness << ",\"planes\":[";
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
  return out.str();
}

// What the first bytes of a cut file say, with the reason it does not decode.
std::string FormatCutJson(const std::string& name, const qv_info& info, const std::vector<uint8_t>& file,
                          const std::string& reason) {
  std::string out = "{\"file\":\"" + JsonText(name) + "\",\"version\":\"2." + std::to_string(info.version_minor) +
                    "\",\"versionTag\":\"" + TagJson(reinterpret_cast<const char*>(file.data())) +
                    "\",\"revision\":\"" + JsonText(RevisionText(file[6])) + "\"";
  out += ",\"fileSize\":" + std::to_string(file.size());
  Appendf(&out, ",\"width\":%lu,\"height\":%lu,\"colour\":\"%s\",\"levels\":%d", info.width, info.height,
          info.colour ? "colour" : "grey", info.levels);
  Appendf(&out, ",\"paddedWidth\":%lu,\"paddedHeight\":%lu,\"codedBitsPerPixel\":%.6g", info.padded_width,
          info.padded_height, 8.0 * double(file.size()) / (double(info.width) * double(info.height)));
  return out + CompletenessJson(reason) + "}\n";
}

}  // namespace

int RunInfo(const Arguments& args) {
  FileArguments files;
  InfoSettings settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--json") {
      settings.json = true;
    } else if (a == "--verbose" || a == "-v") {
      settings.verbose = true;
    } else if (!TakeFileArgument(args, &i, &files)) {
      return UsageError("info: unknown option '" + a + "'");
    }
  }
  if (!files.format.empty()) return UsageError("info: --format is for decode and encode (info takes --json)");
  bool printed = false;
  return RunForEachInput(files, {"info", {}, settings.json ? "json" : "txt", true, true}, "read the file",
                         [&](const std::string& input, const std::string& output, const std::string&) {
                           return InfoOne(input, output, settings, &printed);
                         });
}

namespace {

// One file's summary or detail, to output ("" or "-": standard output, after a blank line between
// files of text).
int InfoOne(const std::string& input, const std::string& output, const InfoSettings& settings, bool* printed) {
  std::string error;
  std::vector<uint8_t> file;
  if (!ReadCodFile(input, &file, &error)) return Complain(input, error, 1);
  if (file.size() > 0xFFFFFFFFu) return Complain(input, "file too large", 1);
  ImageHeader header;
  std::string text;
  if (const char* refusal = ParseImageHeader(file.data(), uint32_t(file.size()), &header)) {
    // A cut file whose header still gives its size is described in JSON, for the record.
    qv_info info{};
    qv_get_info(file.data(), file.size(), &info);
    if (!settings.json || !info.known) return Complain(input, refusal, 1);
    text = FormatCutJson(input, info, file, refusal);
  } else {
    text = settings.json ? FormatJson(input, header, file, uint32_t(file.size()))
                         : FormatText(input, header, file, uint32_t(file.size()), settings.verbose);
  }
  if (!output.empty() && output != "-") {
    if (SameFile(input, output)) return Complain(output, "output would overwrite the input", 2);
    if (!WriteWholeFile(output, std::vector<uint8_t>(text.begin(), text.end()), &error)) return Complain(output, error, 1);
    return 0;
  }
  if (*printed && !settings.json) std::cout << "\n";
  std::cout << text;
  *printed = true;
  return 0;
}

}  // namespace
