// The `cod` command-line tool: decode, encode, info and quantize COD images.
#include <cstring>
#include <iostream>

#include "tools/cod_commands.h"

namespace {

const char kUsage[] =
    "usage: cod <command> [options]\n"
    "\n"
    "commands:\n"
    "  decode IN.cod -o OUT       decode to PNG, BMP, PPM or PGM (by the extension of OUT)\n"
    "  encode IN -o OUT.cod       encode a PNG, PPM/PGM or BMP picture\n"
    "  info IN.cod [--json]       print the header, plane by plane\n"
    "  quantize IN -o OUT.png --colors N [--dither fs|none]\n"
    "                             reduce a picture to N colours as the viewer does\n"
    "  thumbnail IN.cod OUT.png [-s N]\n"
    "                             a PNG whose longer side is at most N, for file managers\n"
    "\n"
    "'cod <command> --help' describes the options of a command. '-' is standard input or output.\n";

}  // namespace

int Complain(const std::string& file, const std::string& reason, int status) {
  std::cerr << "cod: " << file << ": " << reason << "\n";
  return status;
}

int UsageError(const std::string& message) {
  std::cerr << "cod: " << message << " (see 'cod --help')\n";
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = argv[1];
  const Arguments args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "decode") return RunDecode(args);
  if (command == "info") return RunInfo(args);
  if (command == "encode") return RunEncode(args);
  if (command == "quantize") return RunQuantize(args);
  if (command == "thumbnail") return RunThumbnail(args);
  return UsageError("unknown command '" + command + "'");
}
