// A manifest on disk while a migration runs: locked against a second run, read back when a run
// resumes (a cut last line is dropped), appended to as each file is done, and written again at the
// end sorted by source, one line a source, so that a resumed run ends with the same file as one
// that was never stopped.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "archive/manifest.h"

namespace archive {

class ManifestFile {
 public:
  ~ManifestFile();
  // Opens (or creates) the file and takes its lock; reads the entries it holds. False with error.
  // readOnly: only reads what is there (a missing file holds nothing), for a dry run.
  bool Open(const std::string& path, bool readOnly, std::string* error);
  // The entry of a source from an earlier run, or null.
  const ManifestEntry* Earlier(const std::string& source) const;
  // Records the entry: one line appended at once (the last entry of a source wins).
  bool Append(const ManifestEntry& entry, std::string* error);
  // Writes the whole manifest again, sorted, through a temporary file renamed over it.
  bool Finish(std::string* error);

 private:
  void Load(const std::vector<uint8_t>& bytes);
  std::string path_;
  int fd_ = -1;
  std::map<std::string, ManifestEntry> entries_;
  std::map<std::string, ManifestEntry> earlier_;
  std::mutex mutex_;
};

}  // namespace archive
