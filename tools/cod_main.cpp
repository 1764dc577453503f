// The `cod` command-line tool: decode, encode, info, quantize and thumbnail COD images.
#include <iostream>

#include "tools/cod_commands.h"

namespace {

const char kUsage[] =
    "usage: cod <command> [options] IN... [-o OUT | -d DIR]\n"
    "\n"
    "commands:\n"
    "  decode IN.cod -o OUT       decode to PNG, BMP, PPM or PGM (by the extension of OUT)\n"
    "  encode IN -o OUT.cod       encode a PNG, JPEG, BMP, PNM or PAM picture\n"
    "  info IN.cod [--verbose]    print a summary of the file (--verbose: plane by plane; --json)\n"
    "  quantize IN -o OUT.png [--colors N] [--dither fs|none]\n"
    "                             reduce a picture or a COD file to N colours (default 256) as the viewer does\n"
    "  thumbnail IN.cod OUT.png [-s N]\n"
    "                             a PNG whose longer side is at most N, for file managers\n"
    "  migrate IN... -d OUT       convert COD files or trees to PNG with a manifest, resumably\n"
    "  migrate --warc IN.warc -o OUT.warc\n"
    "                             add a PNG conversion record after each COD response of a WARC\n"
    "\n"
    "decode, encode and info take several inputs with -d DIR: each output is named after its input,\n"
    "in the format of --format. '-' is standard input or output; '--' ends the options.\n"
    "'cod <command> --help' describes the options of a command; 'cod --version' prints the version.\n";

}  // namespace

int Complain(const std::string& file, const std::string& reason, int status) {
  return ReportFailure(file, reason, status);
}

int UsageError(const std::string& message) { return ReportUsage(message); }

int main(int argc, char** argv) {
  SetProgramName("cod");
  return RunMain([&] {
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
    if (command == "--version") {
      std::cout << VersionLine() << "\n";
      return 0;
    }
    if (command == "decode") return RunDecode(args);
    if (command == "info") return RunInfo(args);
    if (command == "encode") return RunEncode(args);
    if (command == "quantize") return RunQuantize(args);
    if (command == "thumbnail") return RunThumbnail(args);
#ifdef QUORVANE_MIGRATE
    if (command == "migrate") return RunMigrate(args);
#endif
    return UsageError("unknown command '" + command + "'");
  });
}
