// `cod migrate`: COD files converted for keeping, each to a PNG of its exact decode in an output
// tree, with a manifest of what was done; or the COD responses of WARC files, as conversion
// records in a new WARC beside the original records.
#include <sched.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "archive/files.h"
#include "archive/tree_migration.h"
#include "archive/warc_migration.h"
#include "tools/cod_commands.h"
#include "tools/image_io.h"

namespace {

const char kHelp[] =
    "usage: cod migrate IN... -d OUT [-m MANIFEST] [-j N] [--list FILE] [--dry-run]\n"
    "       cod migrate --warc IN.warc[.gz]... -o OUT.warc[.gz] [-m MANIFEST]\n"
    "  converts COD files to PNG (the exact decode: true colour, or grey for a grey image) under OUT,\n"
    "  in the folders they have under each IN folder (a file named directly goes to OUT itself); a\n"
    "  folder gives the files named *.cod in any case and those that begin as COD files, found in\n"
    "  depth. Each result is added to the manifest as it comes (JSON lines: source, size, sha256,\n"
    "  version, revision, width, height, colour, levels, output, output_sha256, status, message),\n"
    "  which is written sorted by source at the end. A second run resumes: files whose recorded\n"
    "  output is there with its checksum are not converted again. An existing file is never\n"
    "  replaced. The exit status is 1 when a file failed.\n"
    "  -d OUT          the output folder (made when missing)\n"
    "  -m MANIFEST     the manifest (default OUT/manifest.jsonl; with --warc, OUT.manifest.jsonl)\n"
    "  -j N            files converted at once (default: the processors this process may use)\n"
    "  --list FILE     the sources are also the paths in FILE, one a line ('-': standard input)\n"
    "  --dry-run       say what would be done (status \"planned\"); write nothing\n"
    "  --warc          the inputs are WARC files (plain, or gzip record by record); OUT is a new WARC\n"
    "                  holding every original record unchanged and, after each COD response, a\n"
    "                  conversion record with its PNG (gzip record by record when OUT ends in .gz)\n";

int UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, int(std::thread::hardware_concurrency()));
}

std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void ReportEntry(const archive::ManifestEntry& entry, bool done, bool dryRun) {
  if (dryRun) {
    std::cout << (done ? "done     " : "convert  ") << entry.source << " -> " << entry.output.value_or("") << "\n";
    if (!entry.message.empty()) std::cerr << "cod: " << entry.source << ": " << entry.message << "\n";
  } else if (entry.status == "failed") {
    std::cerr << "cod: " << entry.source << ": " << entry.message << "\n";
  } else if (entry.status == "truncated" && !done) {
    std::cerr << "cod: " << entry.source << ": warning: " << entry.message << "\n";
  }
}

}  // namespace

int RunMigrate(const Arguments& args) {
  std::vector<std::string> inputs;
  std::string folder, output, manifest, list;
  bool dryRun = false, warc = false;
  long long threads = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= args.size()) return false;
      *into = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "-d") {
      if (!value(&folder)) return UsageError("migrate: -d needs a folder");
    } else if (a == "-o") {
      if (!value(&output)) return UsageError("migrate: -o needs a file");
    } else if (a == "-m") {
      if (!value(&manifest)) return UsageError("migrate: -m needs a file");
    } else if (a == "--list") {
      if (!value(&list)) return UsageError("migrate: --list needs a file");
    } else if (a == "-j") {
      std::string text;
      if (!value(&text) || !ParseWholeNumber(text, 1, 1024, &threads))
        return UsageError("migrate: -j takes a number from 1 to 1024");
    } else if (a == "--dry-run") {
      dryRun = true;
    } else if (a == "--warc") {
      warc = true;
    } else if (a == "--") {
      inputs.insert(inputs.end(), args.begin() + long(i) + 1, args.end());
      break;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("migrate: unknown option '" + a + "'");
    } else {
      inputs.push_back(a);
    }
  }
  if (warc) {
    if (output.empty() || !folder.empty()) return UsageError("migrate: --warc writes one WARC: give -o OUT, not -d");
    if (inputs.empty()) return UsageError("migrate: no WARC file given");
    if (dryRun || !list.empty()) return UsageError("migrate: --warc takes neither --dry-run nor --list");
    if (manifest.empty()) manifest = output + ".manifest.jsonl";
    archive::MigrationSummary summary;
    std::string error;
    if (!archive::MigrateWarcFiles(
            inputs, output, manifest,
            [](const archive::ManifestEntry& entry, bool done) { ReportEntry(entry, done, false); }, &summary, &error))
      return Complain("migrate", error, 1);
    std::cout << "cod migrate: " << summary.files << " COD responses: " << summary.converted << " converted ("
              << summary.truncated << " truncated), " << summary.failed << " failed; " << output << ", manifest "
              << manifest << "\n";
    return summary.failed ? 1 : 0;
  }
  if (folder.empty()) return UsageError("migrate: give the output folder with -d OUT");
  if (!output.empty()) return UsageError("migrate: -o is for --warc; the outputs go under -d OUT");
  folder = Trimmed(folder);
  if (manifest.empty()) manifest = folder + "/manifest.jsonl";
  std::vector<std::pair<std::string, std::string>> sources;  // path, name under the output folder
  if (!list.empty()) {
    std::vector<uint8_t> text;
    std::string error;
    if (list == "-" ? !ReadWholeFile("-", &text, &error) : !archive::ReadFile(list, &text, &error))
      return Complain(list, error, 1);
    std::string line;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != '\n') {
        line += char(text[i]);
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) inputs.push_back(line);
      line.clear();
    }
  }
  if (inputs.empty()) return UsageError("migrate: no input given");
  for (const std::string& given : inputs) {
    const std::string input = Trimmed(given);
    if (archive::IsFolder(input)) {
      std::vector<std::string> found;
      std::string error;
      if (!archive::FindSources(input, &found, &error)) return Complain(input, error, 1);
      for (const std::string& path : found) sources.emplace_back(path, path.substr(input.size() + 1));
    } else {
      sources.emplace_back(input, archive::NameOf(input));
    }
  }
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  if (!dryRun) {
    std::string error;
    if (!archive::MakeFolders(folder, &error) || !archive::MakeFolders(archive::FolderOf(manifest), &error))
      return Complain(folder, error, 1);
  }
  archive::MigrationSettings settings;
  settings.manifest = manifest;
  settings.threads = threads ? int(threads) : UsableProcessors();
  settings.dryRun = dryRun;
  archive::MigrationSummary summary;
  std::string error;
  const bool ran = archive::Migrate(
      archive::PlanOutputs(sources, folder), settings,
      [&](const archive::ManifestEntry& entry, bool done) { ReportEntry(entry, done, dryRun); }, &summary, &error);
  if (!ran) return Complain("migrate", error, 1);
  if (dryRun) {
    std::cout << "cod migrate: " << summary.files << " files: " << summary.planned << " to convert, "
              << summary.alreadyDone << " already done\n";
    return 0;
  }
  std::cout << "cod migrate: " << summary.files << " files: " << summary.converted << " converted ("
            << summary.truncated << " truncated), " << summary.alreadyDone << " already done, " << summary.failed
            << " failed; manifest " << manifest << "\n";
  return summary.failed ? 1 : 0;
}
