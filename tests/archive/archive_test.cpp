// The pieces of a migration that the end-to-end runs (test_migrate.py) cannot aim at one by one:
// checksums, the manifest's lines, output names, WARC records and archived HTTP responses.
#include <gtest/gtest.h>

#include <string>

#include "archive/conversion.h"
#include "archive/manifest.h"
#include "archive/sha256.h"
#include "archive/tree_migration.h"
#include "archive/warc.h"
#include "archive/warc_migration.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(Sha256, KnownDigestsAcrossBlockBoundaries) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archive::Sha256Hex(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()), c.hex)
        << c.input.size();
    // Fed in uneven pieces, the same digest.
    archive::Sha256 pieces;
    for (size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 % 97 + 1)
      pieces.Update(reinterpret_cast<const uint8_t*>(c.input.data()) + at, std::min(step, c.input.size() - at));
    const auto digest = pieces.Finish();
    EXPECT_EQ(archive::Hex(digest.data(), digest.size()), c.hex);
  }
  const auto foobar = Bytes("foobar");
  EXPECT_EQ(archive::Base32(foobar.data(), foobar.size()), "MZXW6YTBOI======");
}

TEST(Manifest, LinesAsPythonWritesThemAndBack) {
  archive::ManifestEntry entry;
  entry.source = "in/a \"quoted\"\\name\n\t\x01\x7f\xc3\xa9.cod";
  entry.size = 12;
  entry.sha256 = "ab";
  entry.version = "2.5";
  entry.revision = "0x00";
  entry.width = 3;
  entry.height = 2;
  entry.colour = "grey";
  entry.levels = 1;
  entry.status = "failed";
  entry.message = "x";
  const std::string line = archive::ManifestLine(entry);
  EXPECT_EQ(line,
            "{\"source\":\"in/a \\\"quoted\\\"\\\\name\\n\\t\\u0001\x7f\xc3\xa9.cod\",\"size\":12,\"sha256\":\"ab\","
            "\"version\":\"2.5\",\"revision\":\"0x00\",\"width\":3,\"height\":2,\"colour\":\"grey\",\"levels\":1,"
            "\"output\":null,\"output_sha256\":null,\"status\":\"failed\",\"message\":\"x\"}");
  archive::ManifestEntry back;
  ASSERT_TRUE(archive::ParseManifestLine(line, &back));
  EXPECT_EQ(archive::ManifestLine(back), line);
  // A line cut by a stop, or anything else, is not an entry.
  for (const std::string& bad : {line.substr(0, line.size() - 1), line.substr(0, 40), std::string("{}"),
                                 std::string("not json"), line + "x"})
    EXPECT_FALSE(archive::ParseManifestLine(bad, &back)) << bad;
}

TEST(Migration, OutputNamesNeverMeet) {
  const auto jobs = archive::PlanOutputs(
      {{"in/a.cod", "a.cod"}, {"in/a.COD", "a.COD"}, {"in/b", "b"}, {"in/sub/c.cod", "sub/c.cod"}}, "out");
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].output, "out/a.png");
  EXPECT_EQ(jobs[1].output, "out/a.COD.png");
  EXPECT_EQ(jobs[2].output, "out/b.png");
  EXPECT_EQ(jobs[3].output, "out/sub/c.png");
}

const char kResponse[] =
    "HTTP/1.1 200 OK\r\nContent-Type: image/zyn-cod\r\nTransfer-Encoding: chunked\r\n\r\n"
    "4\r\nZYN2\r\n3\r\n 5a\r\n0\r\n\r\n";

std::string Record(const std::string& type, const std::string& block) {
  return "WARC/1.0\r\nWARC-Type: " + type + "\r\nWARC-Record-ID: <urn:uuid:1>\r\nContent-Length: " +
         std::to_string(block.size()) + "\r\n\r\n" + block + "\r\n\r\n";
}

TEST(Warc, RecordsPlainAndGzipWithTheirStoredBytes) {
  const std::string first = Record("warcinfo", "software: test\r\n"), second = Record("response", kResponse);
  std::vector<uint8_t> compressed, member;
  for (const std::string& record : {first, second}) {
    ASSERT_TRUE(archive::GzipMember(Bytes(record), &member));
    compressed.insert(compressed.end(), member.begin(), member.end());
  }
  for (const bool gzip : {false, true}) {
    const std::string path = ::testing::TempDir() + "/records.warc";
    const std::vector<uint8_t> file = gzip ? compressed : Bytes(first + second);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    archive::WarcReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    std::vector<uint8_t> stored;
    std::vector<archive::WarcRecord> records;
    archive::WarcUnit unit;
    while (reader.Next(&unit, &error)) {
      EXPECT_EQ(unit.compressed, gzip);
      stored.insert(stored.end(), unit.stored.begin(), unit.stored.end());
      records.insert(records.end(), unit.records.begin(), unit.records.end());
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(stored, file) << "units stored as they were";
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Field("warc-type"), "response");
    EXPECT_EQ(archive::SerialiseWarcRecord(records[1]), Bytes(second));
    archive::HttpResponse response;
    ASSERT_TRUE(archive::ParseHttpResponse(records[1].block, &response));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "image/zyn-cod");
    EXPECT_EQ(response.body, Bytes("ZYN2 5a"));
  }
}

TEST(Warc, DamagedFilesAreRefusedWithTheirPlace) {
  const std::string good = Record("response", kResponse);
  for (const std::string& bad : {good.substr(0, good.size() - 10), std::string("GARBAGE\r\n\r\n"),
                                 std::string("WARC/1.0\r\nContent-Length: 99999999999\r\n\r\nx")}) {
    std::vector<archive::WarcRecord> records;
    std::string error;
    EXPECT_FALSE(archive::ParseWarcRecords(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), &records, &error));
    EXPECT_NE(error.find("at byte"), std::string::npos) << error;
  }
}

TEST(Warc, ConversionIdsAreStableUuids) {
  const std::string id = archive::RecordIdFor("<urn:uuid:1>\nimage/png\nab");
  EXPECT_EQ(id, archive::RecordIdFor("<urn:uuid:1>\nimage/png\nab"));
  EXPECT_NE(id, archive::RecordIdFor("<urn:uuid:2>\nimage/png\nab"));
  ASSERT_EQ(id.size(), 47u);
  EXPECT_EQ(id.substr(0, 10), "<urn:uuid:");
  EXPECT_EQ(id[24], '8');  // version 8
}

}  // namespace

namespace {

// The recognition table: every tag with its verdict (\xNN a byte, \\ a backslash).
std::vector<std::pair<std::string, bool>> RecognitionTable() {
  std::vector<std::pair<std::string, bool>> rows;
  FILE* f = std::fopen(RECOGNITION_TABLE, "r");
  EXPECT_NE(f, nullptr) << RECOGNITION_TABLE;
  if (!f) return rows;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    const std::string text = line;
    if (text.empty() || text[0] == '#' || text.rfind("tag\t", 0) == 0) continue;
    const size_t tab = text.find('\t');
    std::string tag;
    for (size_t i = 0; i < tab; ++i) {
      if (text[i] == '\\' && text[i + 1] == 'x') {
        tag += char(std::stoi(text.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else if (text[i] == '\\') {
        tag += text[++i];
      } else {
        tag += text[i];
      }
    }
    rows.emplace_back(tag, text.compare(tab + 1, 6, "accept") == 0);
  }
  std::fclose(f);
  return rows;
}

TEST(Migration, FindsCodFilesByTheRecognitionRule) {
  const auto rows = RecognitionTable();
  ASSERT_GT(rows.size(), 10u);
  for (const auto& [tag, accept] : rows)
    EXPECT_EQ(archive::LooksLikeCod(reinterpret_cast<const uint8_t*>(tag.data()), tag.size()), accept) << tag;
}

}  // namespace
