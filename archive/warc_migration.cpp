#include "archive/warc_migration.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "archive/conversion.h"
#include "archive/files.h"
#include "archive/manifest_file.h"
#include "archive/sha256.h"
#include "archive/warc.h"

namespace archive {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(uint8_t(c)));
  return text;
}

bool EndsWithGz(const std::string& path) { return path.size() > 3 && Lower(path.substr(path.size() - 3)) == ".gz"; }

std::string WarcDate() {
  time_t now = time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) now = time_t(std::strtoll(epoch, nullptr, 10));
  struct tm utc;
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The COD payload of a record, if it has one: an HTTP response of status 2xx (or a resource record)
// typed image/zyn-cod, or whose payload starts as a COD file.
bool CodPayload(const WarcRecord& record, std::vector<uint8_t>* payload) {
  const std::string type = Lower(record.Field("WARC-Type"));
  std::string contentType;
  if (type == "response") {
    HttpResponse response;
    if (!ParseHttpResponse(record.block, &response) || response.status < 200 || response.status > 299) return false;
    contentType = response.contentType;
    *payload = std::move(response.body);
  } else if (type == "resource") {
    contentType = record.Field("Content-Type");
    *payload = record.block;
  } else {
    return false;
  }
  const std::string mime = Lower(contentType.substr(0, contentType.find(';')));
  const bool typed = mime.find("image/zyn-cod") != std::string::npos;
  return typed || LooksLikeCod(payload->data(), payload->size());
}

}  // namespace

std::string RecordIdFor(const std::string& name) {
  Sha256 hash;
  hash.Update(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  auto d = hash.Finish();
  d[6] = uint8_t(0x80 | (d[6] & 0x0F));  // version 8
  d[8] = uint8_t(0x80 | (d[8] & 0x3F));  // the RFC variant
  const std::string hex = Hex(d.data(), 16);
  return "<urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20, 12) + ">";
}

bool MigrateWarcFiles(const std::vector<std::string>& inputs, const std::string& output, const std::string& manifestPath,
                      const MigrationReport& report, MigrationSummary* summary, std::string* error) {
  *summary = MigrationSummary();
  if (Exists(output)) {
    *error = output + ": exists; it is not replaced";
    return false;
  }
  ManifestFile manifest;
  if (!MakeFolders(FolderOf(manifestPath), error) || !manifest.Open(manifestPath, false, error)) {
    *error = manifestPath + ": " + *error;
    return false;
  }
  const bool compress = EndsWithGz(output);
  const std::string date = WarcDate();
  std::vector<uint8_t> written;
  auto put = [&](const std::vector<uint8_t>& plain) {
    if (!compress) {
      written.insert(written.end(), plain.begin(), plain.end());
      return true;
    }
    std::vector<uint8_t> member;
    if (!GzipMember(plain, &member)) return false;
    written.insert(written.end(), member.begin(), member.end());
    return true;
  };
  for (const std::string& input : inputs) {
    WarcReader reader;
    if (!reader.Open(input, error)) {
      *error = input + ": " + *error;
      return false;
    }
    WarcUnit unit;
    while (reader.Next(&unit, error)) {
      // The original records as they were stored, when the output is stored the same way.
      bool ok = true;
      if (unit.compressed == compress) {
        written.insert(written.end(), unit.stored.begin(), unit.stored.end());
      } else {
        for (const WarcRecord& record : unit.records) ok = ok && put(SerialiseWarcRecord(record));
      }
      for (const WarcRecord& record : unit.records) {
        std::vector<uint8_t> payload;
        if (!CodPayload(record, &payload)) continue;
        ++summary->files;
        ManifestEntry entry;
        entry.source = input;
        entry.recordId = record.Field("WARC-Record-ID");
        entry.targetUri = record.Field("WARC-Target-URI");
        entry.size = payload.size();
        entry.sha256 = Sha256Hex(payload.data(), payload.size());
        const Conversion conversion = ConvertCod(payload.data(), payload.size());
        DescribeIn(conversion, &entry);
        if (!conversion.png.empty()) {
          const auto digest = [&] {
            Sha256 hash;
            hash.Update(conversion.png.data(), conversion.png.size());
            return hash.Finish();
          }();
          WarcRecord converted;
          converted.version = "WARC/1.1";
          const std::string id = RecordIdFor(*entry.recordId + "\nimage/png\n" + entry.sha256);
          const std::string digestText = "sha256:" + Base32(digest.data(), digest.size());
          converted.fields = {{"WARC-Type", "conversion"},
                              {"WARC-Target-URI", *entry.targetUri},
                              {"WARC-Date", date},
                              {"WARC-Record-ID", id},
                              {"WARC-Refers-To", *entry.recordId},
                              {"WARC-Block-Digest", digestText},
                              {"WARC-Payload-Digest", digestText},
                              {"Content-Type", "image/png"},
                              {"Content-Length", std::to_string(conversion.png.size())}};
          converted.block = conversion.png;
          ok = ok && put(SerialiseWarcRecord(converted));
          entry.output = output;
          entry.outputSha256 = Hex(digest.data(), digest.size());
          entry.conversionRecordId = id;
          ++summary->converted;
          if (entry.status == "truncated") ++summary->truncated;
        } else {
          ++summary->failed;
        }
        if (!manifest.Append(entry, error)) {
          *error = manifestPath + ": " + *error;
          return false;
        }
        report(entry, false);
      }
      if (!ok) {
        *error = "not enough memory to compress a record";
        return false;
      }
    }
    if (!error->empty()) {
      *error = input + ": " + *error;
      return false;
    }
  }
  PrepareForWriting();
  if (!WriteNewFile(output, written, error)) {
    *error = output + ": " + (*error == "exists" ? "exists; it is not replaced" : *error);
    return false;
  }
  return manifest.Finish(error);
}

}  // namespace archive
