// WARC files (versions 1.0 and 1.1): reading their records, plain or gzip-compressed record by
// record, keeping each record's stored bytes so that it can be copied unchanged; writing records.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace archive {

struct WarcRecord {
  std::string version;  // "WARC/1.0", "WARC/1.1"
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<uint8_t> block;
  // The value of a named header field (names compare in any case), "" when absent.
  std::string Field(const std::string& name) const;
};

// One stored unit of a WARC file: a gzip member (or, in a plain file, one record) with the records
// it holds and its bytes as stored.
struct WarcUnit {
  std::vector<WarcRecord> records;
  std::vector<uint8_t> stored;
  bool compressed = false;
};

class WarcReader {
 public:
  // Reads the whole file; false with error.
  bool Open(const std::string& path, std::string* error);
  // The next unit; false at the end (error empty) or on a fault (error set).
  bool Next(WarcUnit* unit, std::string* error);

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// Parses the records of plain WARC bytes; false with error on a record that does not parse.
bool ParseWarcRecords(const uint8_t* data, size_t size, std::vector<WarcRecord>* records, std::string* error);
// A record's bytes: version line, fields, blank line, block, and the two line ends after it.
std::vector<uint8_t> SerialiseWarcRecord(const WarcRecord& record);
// One gzip member of bytes (level 6).
bool GzipMember(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* member);

// The payload of an archived HTTP response block: its status code, its Content-Type and its body
// (a chunked body joined). False when the block is not an HTTP response.
struct HttpResponse {
  int status = 0;
  std::string contentType;
  std::vector<uint8_t> body;
};
bool ParseHttpResponse(const std::vector<uint8_t>& block, HttpResponse* response);

}  // namespace archive
