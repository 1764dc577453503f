// COD responses of WARC files migrated inside the web archive: a new WARC with every original
// record unchanged and, after each COD response (typed image/zyn-cod, or whose payload is a COD
// file), a conversion record that refers to it and holds the PNG of its exact decode.
#pragma once

#include <string>
#include <vector>

#include "archive/tree_migration.h"

namespace archive {

// Writes output (never over an existing file; gzip record by record when its name ends in ".gz")
// and the manifest (one entry for each COD response: the WARC it came from, its record id and
// URI, the conversion record's id). The conversion records are dated now, or at
// SOURCE_DATE_EPOCH when it is set, so that a run can be repeated byte for byte. False with error
// when a WARC cannot be read or the output cannot be written.
bool MigrateWarcFiles(const std::vector<std::string>& inputs, const std::string& output, const std::string& manifest,
                      const MigrationReport& report, MigrationSummary* summary, std::string* error);

// A record id made from a name: "<urn:uuid:...>" of version 8 from the name's SHA-256, so that the
// same conversion always gets the same id.
std::string RecordIdFor(const std::string& name);

}  // namespace archive
