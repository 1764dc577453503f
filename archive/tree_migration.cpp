#include "archive/tree_migration.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "archive/conversion.h"
#include "archive/files.h"
#include "archive/manifest_file.h"
#include "archive/sha256.h"

namespace archive {
namespace {

std::string LowerTail(const std::string& name, size_t count) {
  std::string tail = name.size() >= count ? name.substr(name.size() - count) : "";
  for (char& c : tail) c = char(std::tolower(uint8_t(c)));
  return tail;
}

// True when the earlier run's entry still holds: the same source bytes and its output there with
// the recorded checksum.
bool StillDone(const ManifestEntry& earlier, const MigrationJob& job, uint64_t size, const std::string& sha256) {
  if (earlier.status == "failed" || !earlier.output || *earlier.output != job.output || !earlier.outputSha256 ||
      earlier.size != size || earlier.sha256 != sha256)
    return false;
  std::string outputSha256;
  return HashFile(job.output, &outputSha256) && outputSha256 == *earlier.outputSha256;
}

// One source: its entry, with the output written unless one is there already.
ManifestEntry MigrateOne(const MigrationJob& job, const ManifestFile* manifest, bool dryRun, bool* done) {
  ManifestEntry entry;
  entry.source = job.source;
  *done = false;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadFile(job.source, &bytes, &error)) {
    entry.status = "failed";
    entry.message = "cannot be read: " + error;
    return entry;
  }
  entry.size = bytes.size();
  entry.sha256 = Sha256Hex(bytes.data(), bytes.size());
  if (manifest) {
    if (const ManifestEntry* earlier = manifest->Earlier(job.source)) {
      if (StillDone(*earlier, job, entry.size, entry.sha256)) {
        *done = true;
        return *earlier;
      }
    }
  }
  if (dryRun) {
    entry.output = job.output;
    entry.status = "planned";
    if (Exists(job.output)) entry.message = "the output exists: kept if it is this file's picture, else not replaced";
    return entry;
  }
  const Conversion conversion = ConvertCod(bytes.data(), bytes.size());
  DescribeIn(conversion, &entry);
  if (conversion.png.empty()) return entry;
  entry.output = job.output;
  const std::string sha256 = Sha256Hex(conversion.png.data(), conversion.png.size());
  if (Exists(job.output)) {
    // A file there already: this very picture (written by a run stopped before it recorded it), or
    // something else, which is never replaced.
    std::string there;
    if (!HashFile(job.output, &there) || there != sha256) {
      entry.status = "failed";
      entry.message = "the output " + job.output + " exists and differs; it was not replaced";
      return entry;
    }
  } else if (!WriteNewFile(job.output, conversion.png, &error)) {
    entry.status = "failed";
    entry.message = error == "exists" ? "the output " + job.output + " exists; it was not replaced"
                                      : "the output " + job.output + " cannot be written: " + error;
    return entry;
  }
  entry.outputSha256 = sha256;
  return entry;
}

}  // namespace

std::vector<MigrationJob> PlanOutputs(const std::vector<std::pair<std::string, std::string>>& sources,
                                      const std::string& outputFolder) {
  std::vector<MigrationJob> jobs;
  std::set<std::string> taken;
  const std::string prefix = outputFolder.empty() ? "" : outputFolder + "/";
  for (const auto& [path, name] : sources) {
    std::string output = prefix + (LowerTail(name, 4) == ".cod" ? name.substr(0, name.size() - 4) : name) + ".png";
    if (taken.count(output)) output = prefix + name + ".png";
    taken.insert(output);
    jobs.push_back({path, output});
  }
  return jobs;
}

bool Migrate(const std::vector<MigrationJob>& jobs, const MigrationSettings& settings, const MigrationReport& report,
             MigrationSummary* summary, std::string* error) {
  *summary = MigrationSummary();
  summary->files = jobs.size();
  ManifestFile manifest;
  {
    if (!manifest.Open(settings.manifest, settings.dryRun, error)) {
      *error = settings.manifest + ": " + *error;
      return false;
    }
    if (!settings.dryRun) PrepareForWriting();
  }
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::string appendError;
  auto work = [&] {
    for (size_t i; (i = next++) < jobs.size();) {
      bool done = false;
      const ManifestEntry entry = MigrateOne(jobs[i], &manifest, settings.dryRun, &done);
      std::string failure;
      if (!settings.dryRun && !done && !manifest.Append(entry, &failure)) {
        const std::lock_guard<std::mutex> hold(mutex);
        if (appendError.empty()) appendError = failure;
        next = jobs.size();  // the manifest cannot record: stop taking files
      }
      const std::lock_guard<std::mutex> hold(mutex);
      if (done) {
        ++summary->alreadyDone;
      } else if (entry.status == "planned") {
        ++summary->planned;
      } else if (entry.status == "failed") {
        ++summary->failed;
      } else {
        ++summary->converted;
        if (entry.status == "truncated") ++summary->truncated;
      }
      report(entry, done);
    }
  };
  const int threads = std::max(1, std::min<int>(settings.threads, int(jobs.size())));
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  if (!appendError.empty()) {
    *error = settings.manifest + ": " + appendError;
    return false;
  }
  if (!settings.dryRun && !manifest.Finish(error)) {
    *error = settings.manifest + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace archive
