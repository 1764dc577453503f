#include "archive/warc.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/files.h"

namespace archive {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(uint8_t(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t from = 0, to = text.size();
  while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t' || text[to - 1] == '\r')) --to;
  return text.substr(from, to - from);
}

// The offset just past the blank line that ends a header starting at `from`, or npos.
size_t HeaderEnd(const uint8_t* data, size_t size, size_t from) {
  static const uint8_t kEnd[4] = {'\r', '\n', '\r', '\n'};
  const uint8_t* found = std::search(data + from, data + size, kEnd, kEnd + 4);
  return found == data + size ? std::string::npos : size_t(found - data) + 4;
}

// Header lines ("Name: value", CRLF each) between from and end, after the first line.
std::vector<std::pair<std::string, std::string>> HeaderFields(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t start = text.find("\r\n");
  while (start != std::string::npos && start + 2 < text.size()) {
    start += 2;
    const size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      fields.back().second += " " + Trim(line);  // a folded line continues the field before it
    } else {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) fields.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    start = end;
  }
  return fields;
}

bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out, size_t* consumed, int windowBits) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, windowBits) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(std::min<size_t>(size, 1u << 30));
  out->clear();
  uint8_t block[1 << 16];
  int status;
  do {
    z.next_out = block;
    z.avail_out = sizeof block;
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out->insert(out->end(), block, block + (sizeof block - z.avail_out));
  } while (status != Z_STREAM_END);
  *consumed = z.total_in;
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

}  // namespace

std::string WarcRecord::Field(const std::string& name) const {
  const std::string wanted = Lower(name);
  for (const auto& [key, value] : fields)
    if (Lower(key) == wanted) return value;
  return "";
}

bool ParseWarcRecords(const uint8_t* data, size_t size, std::vector<WarcRecord>* records, std::string* error) {
  size_t at = 0;
  while (at < size) {
    // Blank lines between records are tolerated.
    while (at < size && (data[at] == '\r' || data[at] == '\n')) ++at;
    if (at >= size) break;
    const size_t headerEnd = HeaderEnd(data, size, at);
    if (headerEnd == std::string::npos || size - at < 5 || std::memcmp(data + at, "WARC/", 5) != 0) {
      *error = "a record does not start with a WARC header at byte " + std::to_string(at);
      return false;
    }
    const std::string header(reinterpret_cast<const char*>(data + at), headerEnd - at);
    WarcRecord record;
    record.version = header.substr(0, header.find("\r\n"));
    record.fields = HeaderFields(header);
    const std::string length = record.Field("Content-Length");
    if (length.empty() || length.size() > 15 || length.find_first_not_of("0123456789") != std::string::npos) {
      *error = "a record has no valid Content-Length at byte " + std::to_string(at);
      return false;
    }
    const uint64_t blockSize = std::stoull(length);
    if (blockSize > size - headerEnd) {
      *error = "a record's block runs past the end of the file at byte " + std::to_string(at);
      return false;
    }
    record.block.assign(data + headerEnd, data + headerEnd + blockSize);
    at = headerEnd + size_t(blockSize);
    records->push_back(std::move(record));
  }
  return true;
}

bool WarcReader::Open(const std::string& path, std::string* error) { return ReadFile(path, &bytes_, error); }

bool WarcReader::Next(WarcUnit* unit, std::string* error) {
  error->clear();
  *unit = WarcUnit();
  if (at_ >= bytes_.size()) return false;
  const uint8_t* data = bytes_.data() + at_;
  const size_t left = bytes_.size() - at_;
  if (left >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
    std::vector<uint8_t> plain;
    size_t consumed = 0;
    if (!Inflate(data, left, &plain, &consumed, 16 + MAX_WBITS)) {
      *error = "a gzip member does not decompress at byte " + std::to_string(at_);
      return false;
    }
    unit->compressed = true;
    unit->stored.assign(data, data + consumed);
    at_ += consumed;
    return ParseWarcRecords(plain.data(), plain.size(), &unit->records, error);
  }
  // A plain file: one record a unit, with the line ends after its block.
  std::vector<WarcRecord> one;
  size_t start = 0;
  while (start < left && (data[start] == '\r' || data[start] == '\n')) ++start;
  if (start == left) {
    at_ = bytes_.size();
    return false;
  }
  const size_t headerEnd = HeaderEnd(data, left, start);
  if (headerEnd == std::string::npos) {
    *error = "a record does not start with a WARC header at byte " + std::to_string(at_ + start);
    return false;
  }
  const std::string header(reinterpret_cast<const char*>(data + start), headerEnd - start);
  WarcRecord probe;
  probe.fields = HeaderFields(header);
  const std::string length = probe.Field("Content-Length");
  if (length.empty() || length.size() > 15 || length.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(length) > left - headerEnd) {
    *error = "a record has no valid Content-Length at byte " + std::to_string(at_ + start);
    return false;
  }
  size_t end = headerEnd + size_t(std::stoull(length));
  if (!ParseWarcRecords(data + start, end - start, &unit->records, error)) return false;
  for (int k = 0; k < 4 && end < left && (data[end] == '\r' || data[end] == '\n'); ++k) ++end;
  unit->stored.assign(data, data + end);
  at_ += end;
  return true;
}

std::vector<uint8_t> SerialiseWarcRecord(const WarcRecord& record) {
  std::string header = record.version + "\r\n";
  for (const auto& [name, value] : record.fields) header += name + ": " + value + "\r\n";
  header += "\r\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), record.block.begin(), record.block.end());
  out.insert(out.end(), {'\r', '\n', '\r', '\n'});
  return out;
}

bool GzipMember(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* member) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  member->assign(deflateBound(&z, uLong(bytes.size())) + 64, 0);
  z.next_in = const_cast<uint8_t*>(bytes.data());
  z.avail_in = uInt(bytes.size());
  z.next_out = member->data();
  z.avail_out = uInt(member->size());
  const bool ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
  member->resize(z.total_out);
  deflateEnd(&z);
  return ok;
}

bool ParseHttpResponse(const std::vector<uint8_t>& block, HttpResponse* response) {
  if (block.size() < 12 || std::memcmp(block.data(), "HTTP/", 5) != 0) return false;
  const size_t headerEnd = HeaderEnd(block.data(), block.size(), 0);
  if (headerEnd == std::string::npos) return false;
  const std::string header(reinterpret_cast<const char*>(block.data()), headerEnd);
  const size_t space = header.find(' ');
  if (space == std::string::npos || space + 4 > header.size()) return false;
  response->status = std::atoi(header.c_str() + space + 1);
  std::string transferEncoding;
  for (const auto& [name, value] : HeaderFields(header)) {
    if (Lower(name) == "content-type") response->contentType = value;
    if (Lower(name) == "transfer-encoding") transferEncoding = Lower(value);
  }
  if (transferEncoding.find("chunked") == std::string::npos) {
    response->body.assign(block.begin() + long(headerEnd), block.end());
    return true;
  }
  // Chunks: a hexadecimal size line, the bytes, a line end; a size of 0 ends them.
  size_t at = headerEnd;
  response->body.clear();
  while (at < block.size()) {
    size_t lineEnd = at;
    while (lineEnd + 1 < block.size() && !(block[lineEnd] == '\r' && block[lineEnd + 1] == '\n')) ++lineEnd;
    const std::string line(block.begin() + long(at), block.begin() + long(lineEnd));
    char* end = nullptr;
    const unsigned long long chunk = std::strtoull(line.c_str(), &end, 16);
    if (end == line.c_str()) return false;
    at = lineEnd + 2;
    if (chunk == 0) break;
    if (chunk > block.size() - std::min(at, block.size())) return false;
    response->body.insert(response->body.end(), block.begin() + long(at), block.begin() + long(at + chunk));
    at += size_t(chunk) + 2;
  }
  return true;
}

}  // namespace archive
