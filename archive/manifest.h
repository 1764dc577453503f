// The manifest of a migration: one JSON object a line for each source file, with what it was, what
// was made of it and how it went. The fields come in a fixed order and are written as the Python
// package writes them (json.dumps with compact separators, non-ASCII bytes as they are), so that a
// run of cod migrate and one of quorvane.migrate over the same files give the same lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace archive {

struct ManifestEntry {
  std::string source;                       // the source's path as the run named it
  std::optional<std::string> recordId;      // WARC: the response record's WARC-Record-ID
  std::optional<std::string> targetUri;     // WARC: its WARC-Target-URI
  uint64_t size = 0;                        // the source's bytes (WARC: the payload's)
  std::string sha256;                       // of those bytes, lower-case hexadecimal
  std::optional<std::string> version;       // "2.3", "2.4", "2.5": null when the header is not read
  std::optional<std::string> revision;      // the version tag's revision letter (byte 6)
  std::optional<long long> width, height, levels;
  std::optional<std::string> colour;        // "colour" or "grey"
  std::optional<std::string> output;        // the PNG's path (WARC: the output WARC's); null: none made
  std::optional<std::string> outputSha256;  // of the PNG
  std::optional<std::string> conversionRecordId;  // WARC: the conversion record's WARC-Record-ID
  std::string status;                       // "converted", "truncated" or "failed"
  std::string message;                      // "" when converted; the reason otherwise
};

// One line, without its newline.
std::string ManifestLine(const ManifestEntry& entry);
// Reads a line written by ManifestLine (or by the Python package); false for anything else, such
// as the cut last line of a run that was stopped.
bool ParseManifestLine(const std::string& line, ManifestEntry* entry);

// JSON string contents as Python's json.dumps(ensure_ascii=False) writes them.
std::string JsonEscape(const std::string& text);

}  // namespace archive
