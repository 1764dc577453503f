// The migration of COD files to PNG in an output tree: each source converted (on several threads),
// its output written once and never over another file, every result in the manifest as it comes,
// and a run that resumes one that stopped: sources whose recorded output is there and checks are
// not converted again.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "archive/manifest.h"

namespace archive {

struct MigrationJob {
  std::string source;  // the path read
  std::string output;  // the PNG's path
};

// Outputs for sources: each source is (path, name below the output folder). The name's ".cod"
// (any case) becomes ".png", or ".png" is added; a name that an earlier source (in the order given)
// already has gets ".png" added to its whole name instead.
std::vector<MigrationJob> PlanOutputs(const std::vector<std::pair<std::string, std::string>>& sources,
                                      const std::string& outputFolder);

struct MigrationSummary {
  size_t files = 0, converted = 0, alreadyDone = 0, truncated = 0, failed = 0, planned = 0;
};

struct MigrationSettings {
  std::string manifest;  // its path
  int threads = 1;
  bool dryRun = false;   // say what would be done (entries with status "planned"), convert and write nothing
};

// What the run tells as it goes: each entry made or kept ("done" is true for one kept from an
// earlier run), or in a dry run the plan for each source.
using MigrationReport = std::function<void(const ManifestEntry& entry, bool done)>;

// False with error when the manifest cannot be used; otherwise true, whatever the files did.
bool Migrate(const std::vector<MigrationJob>& jobs, const MigrationSettings& settings, const MigrationReport& report,
             MigrationSummary* summary, std::string* error);

}  // namespace archive
