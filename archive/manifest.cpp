#include "archive/manifest.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace archive {

std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (uint8_t(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

namespace {

void Field(std::string* out, const char* name) {
  *out += out->empty() ? "{\"" : ",\"";
  *out += name;
  *out += "\":";
}

void Text(std::string* out, const char* name, const std::string& value) {
  Field(out, name);
  *out += '"' + JsonEscape(value) + '"';
}

void Text(std::string* out, const char* name, const std::optional<std::string>& value) {
  if (value) return Text(out, name, *value);
  Field(out, name);
  *out += "null";
}

void Number(std::string* out, const char* name, const std::optional<long long>& value) {
  Field(out, name);
  *out += value ? std::to_string(*value) : "null";
}

// A JSON value as the manifest has them: a string, a whole number or null.
struct Value {
  bool null = false, isText = false;
  std::string text;
  long long number = 0;
};

void PutUtf8(std::string* out, unsigned code) {
  if (code < 0x80) {
    *out += char(code);
  } else if (code < 0x800) {
    *out += char(0xC0 | code >> 6);
    *out += char(0x80 | (code & 0x3F));
  } else {
    *out += char(0xE0 | code >> 12);
    *out += char(0x80 | ((code >> 6) & 0x3F));
    *out += char(0x80 | (code & 0x3F));
  }
}

bool ParseString(const std::string& line, size_t* at, std::string* text) {
  if (line[*at] != '"') return false;
  for (size_t i = *at + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c != '\\') {
      *text += c;
      continue;
    }
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case '"': *text += '"'; break;
      case '\\': *text += '\\'; break;
      case '/': *text += '/'; break;
      case 'n': *text += '\n'; break;
      case 'r': *text += '\r'; break;
      case 't': *text += '\t'; break;
      case 'b': *text += '\b'; break;
      case 'f': *text += '\f'; break;
      case 'u': {
        if (i + 4 >= line.size()) return false;
        char* end = nullptr;
        const std::string digits = line.substr(i + 1, 4);
        const unsigned long code = std::strtoul(digits.c_str(), &end, 16);
        if (end != digits.c_str() + 4) return false;
        PutUtf8(text, unsigned(code));
        i += 4;
        break;
      }
      default: return false;
    }
  }
  return false;
}

bool ParseValue(const std::string& line, size_t* at, Value* value) {
  if (line.compare(*at, 4, "null") == 0) {
    value->null = true;
    *at += 4;
    return true;
  }
  if (line[*at] == '"') {
    value->isText = true;
    return ParseString(line, at, &value->text);
  }
  size_t end = *at;
  if (end < line.size() && line[end] == '-') ++end;
  const size_t digits = end;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  if (end == digits || end - digits > 18) return false;
  value->number = std::stoll(line.substr(*at, end - *at));
  *at = end;
  return true;
}

}  // namespace

std::string ManifestLine(const ManifestEntry& e) {
  std::string out;
  Text(&out, "source", e.source);
  if (e.recordId) Text(&out, "record_id", e.recordId);
  if (e.targetUri) Text(&out, "target_uri", e.targetUri);
  Number(&out, "size", (long long)e.size);
  Text(&out, "sha256", e.sha256);
  Text(&out, "version", e.version);
  Text(&out, "revision", e.revision);
  Number(&out, "width", e.width);
  Number(&out, "height", e.height);
  Text(&out, "colour", e.colour);
  Number(&out, "levels", e.levels);
  Text(&out, "output", e.output);
  Text(&out, "output_sha256", e.outputSha256);
  if (e.conversionRecordId) Text(&out, "conversion_record_id", e.conversionRecordId);
  Text(&out, "status", e.status);
  Text(&out, "message", e.message);
  out += '}';
  return out;
}

bool ParseManifestLine(const std::string& line, ManifestEntry* entry) {
  std::map<std::string, Value> fields;
  size_t at = 0;
  if (line.empty() || line[0] != '{') return false;
  ++at;
  while (at < line.size() && line[at] != '}') {
    std::string key;
    if (!ParseString(line, &at, &key) || at >= line.size() || line[at] != ':') return false;
    ++at;
    Value value;
    if (at >= line.size() || !ParseValue(line, &at, &value)) return false;
    fields[key] = value;
    if (at < line.size() && line[at] == ',') ++at;
  }
  if (at + 1 != line.size()) return false;  // the closing brace ends the line
  auto text = [&](const char* name, std::optional<std::string>* out) {
    const auto found = fields.find(name);
    if (found == fields.end() || found->second.null) return true;
    if (!found->second.isText) return false;
    *out = found->second.text;
    return true;
  };
  auto number = [&](const char* name, std::optional<long long>* out) {
    const auto found = fields.find(name);
    if (found == fields.end() || found->second.null) return true;
    if (found->second.isText) return false;
    *out = found->second.number;
    return true;
  };
  ManifestEntry e;
  std::optional<std::string> source, sha256, status, message;
  std::optional<long long> size;
  if (!text("source", &source) || !text("sha256", &sha256) || !text("status", &status) ||
      !text("message", &message) || !number("size", &size) || !source || !sha256 || !status || !size || *size < 0)
    return false;
  e.source = *source;
  e.sha256 = *sha256;
  e.status = *status;
  e.message = message.value_or("");
  e.size = uint64_t(*size);
  if (!text("record_id", &e.recordId) || !text("target_uri", &e.targetUri) || !text("version", &e.version) ||
      !text("revision", &e.revision) || !number("width", &e.width) || !number("height", &e.height) ||
      !text("colour", &e.colour) || !number("levels", &e.levels) || !text("output", &e.output) ||
      !text("output_sha256", &e.outputSha256) || !text("conversion_record_id", &e.conversionRecordId))
    return false;
  *entry = e;
  return true;
}

}  // namespace archive
