// Native helper of the Windows tests. "fixtures DIR" writes the COD files they decode: textured
// colour and grey images of every version, made symbol by symbol, so that any difference in
// decoding, stretching or palette handling shows. "same-picture A B" tells whether two picture
// files (any format the native tools read) hold the same pixels. "win32-subset WIN32_H OUT.cpp"
// writes a translation unit that, compiled against <windows.h>, checks that the real headers give
// every name of the headless subset, with the same constant values, function signatures, type
// sizes and record layouts.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "codec/codec.h"
#include "decode/decode_budget.h"
#include "platform/headless/test_hooks.h"
#include "plugin/plugin.h"
#include "tests/hostile/hostile_files.h"
#include "tests/support/budget_files.h"
#include "tests/support/cod_builder.h"
#include "tools/image_io.h"

using namespace quorvane;

namespace {

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// A header-only colour file of 32767 x 21845 pixels: 2 GB of pixels and 4 GB of planes.
CodSpec MemoryBomb() {
  CodSpec spec;
  spec.colourType = 62;
  spec.width = 32767;
  spec.height = 21845;
  spec.levels = 1;
  return spec;
}

int WriteFixtures(const std::string& dir) {
  struct Fixture {
    const char* name;
    CodSpec spec;
  } fixtures[] = {
      {"colour-2.5.cod", RandomSymbolSpec(5, 62, 75, 53, 3, 7)},
      {"colour-2.4.cod", RandomSymbolSpec(4, 62, 40, 30, 2, 11)},
      {"colour-2.3.cod", RandomSymbolSpec(3, 62, 33, 21, 2, 13)},
      {"grey-2.5.cod", RandomSymbolSpec(5, 61, 50, 37, 3, 17)},
      {"memory-bomb.cod", MemoryBomb()},
  };
  for (const Fixture& f : fixtures) {
    if (!Write(dir + "/" + f.name, BuildCod(f.spec))) {
      std::fprintf(stderr, "windows_test_helper: cannot write %s/%s\n", dir.c_str(), f.name);
      return 1;
    }
  }
  return 0;
}

// The boxes the module shows for a file, "caption: text" each, in order: the pre-read's own (run
// here), then the stream driver's verdict from the pre-read, the budget and the header parser.
std::string ExpectedBoxes(const std::string& path, const std::vector<uint8_t>& bytes) {
  HeadlessClearMessageBoxes();
  PreReadResult header{};
  const bool valid = PreReadHeader(path.c_str(), &header);
  std::string boxes;
  for (const HeadlessMessageBox& box : HeadlessMessageBoxes()) boxes += (boxes.empty() ? "" : "|") + box.caption + ": " + box.text;
  const auto add = [&](const char* text) { boxes += std::string(boxes.empty() ? "" : "|") + "Warning!: " + text; };
  ImageHeader parsed;
  if (!valid) {
    add("This is not a valid image file.");
  } else if (header.paddedSamples > kDecodePixelBudget || header.peakBytes > kDecodeMemoryBudget) {
    add("There is not enough free memory to decompress file.");
  } else if (ParseImageHeader(WithTrailer(bytes).data(), uint32_t(bytes.size()), &parsed)) {
    add("Decompression failed, possibly low on memory.");
  }
  return boxes;
}

// The hostile files for the module under Windows: every must-fail file, every cut of the small
// base files, and the budget's files, in DIR/hostile/, with DIR/hostile.txt listing each file and
// the boxes the module must show for it (a tab between them; none: nothing after the tab).
int WriteHostileFiles(const std::string& dir) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const MustFail& row : MustFailRows()) files.push_back({std::string("must-fail-") + row.name, MustFailFile(row)});
  for (const BaseFile& base : BaseFiles()) {
    const std::vector<uint8_t> whole = BaseBytes(base);
    for (size_t length = 0; length <= whole.size(); ++length)
      files.push_back({std::string("cut-") + base.name + "-" + std::to_string(length),
                       std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(length))});
  }
  for (const BudgetFile& f : BudgetFiles()) files.push_back({"budget-" + f.name, f.bytes});
  std::string list;
  if (mkdir((dir + "/hostile").c_str(), 0777) != 0 && errno != EEXIST) return 1;
  for (const auto& file : files) {
    const std::string path = dir + "/hostile/" + file.first + ".cod";
    if (!Write(path, file.second)) {
      std::fprintf(stderr, "windows_test_helper: cannot write %s\n", path.c_str());
      return 1;
    }
    list += "hostile\\" + file.first + ".cod\t" + ExpectedBoxes(path, file.second) + "\n";
  }
  return Write(dir + "/hostile.txt", std::vector<uint8_t>(list.begin(), list.end())) ? 0 : 1;
}

// Grey and colour pictures of the same grey pixels count as the same; palettes are expanded.
Picture Expanded(const Picture& p) {
  Picture out = p;
  if (!p.palette.empty()) {
    out.channels = 3;
    out.palette.clear();
    out.pixels.clear();
    for (uint8_t index : p.pixels)
      for (int c = 0; c < 3; ++c) out.pixels.push_back(p.palette[3 * index + c]);
  }
  return out;
}

int SamePicture(const std::string& a, const std::string& b) {
  Picture pa, pb;
  std::string error;
  if (!ReadPicture(a, &pa, &error) || !ReadPicture(b, &pb, &error)) {
    std::fprintf(stderr, "windows_test_helper: %s\n", error.c_str());
    return 1;
  }
  pa = Expanded(pa);
  pb = Expanded(pb);
  if (pa.width != pb.width || pa.height != pb.height || pa.channels != pb.channels || pa.pixels != pb.pixels) {
    std::fprintf(stderr, "windows_test_helper: %s and %s differ (%dx%dx%d, %dx%dx%d)\n", a.c_str(), b.c_str(),
                 pa.width, pa.height, pa.channels, pb.width, pb.height, pb.channels);
    return 1;
  }
  return 0;
}

std::string Trim(const std::string& text) {
  const size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return "";
  return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The identifier that ends at or before `end` (exclusive), skipping spaces.
std::string IdentifierBefore(const std::string& text, size_t end) {
  while (end > 0 && !IsIdentifierChar(text[end - 1])) --end;
  size_t from = end;
  while (from > 0 && IsIdentifierChar(text[from - 1])) --from;
  return text.substr(from, end - from);
}

// The lines of the headless branch: after "#else" of the top-level "#ifdef _WIN32", up to its "#endif".
std::vector<std::string> HeadlessLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  int depth = 0;
  bool inBranch = false, seenWin32 = false;
  while (std::getline(in, line)) {
    const std::string directive = Trim(line);
    const bool opens = directive.rfind("#if", 0) == 0, closes = directive.rfind("#endif", 0) == 0;
    if (opens && depth == 0 && directive.find("_WIN32") != std::string::npos) seenWin32 = true;
    if (seenWin32 && depth == 1 && directive.rfind("#else", 0) == 0) {
      inBranch = true;
      continue;
    }
    if (opens) ++depth;
    if (closes && --depth == 0 && inBranch) break;
    if (inBranch) lines.push_back(line.substr(0, line.find("//")));
  }
  return lines;
}

int WriteSubsetCheck(const std::string& headerPath, const std::string& outPath) {
  std::ifstream in(headerPath);
  if (!in) {
    std::fprintf(stderr, "windows_test_helper: cannot read %s\n", headerPath.c_str());
    return 1;
  }
  const std::vector<std::string> lines = HeadlessLines(in);
  // Preprocessor lines (joined across continuations) and C statements, in order.
  struct Macro {
    std::string name, value;
    bool functionLike;
  };
  std::vector<Macro> macros;
  std::vector<std::string> statements, pragmas;
  std::string statement;
  int braces = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = Trim(lines[i]);
    if (line.rfind('#', 0) == 0) {
      while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) line = line.substr(0, line.size() - 1) + " " + Trim(lines[++i]);
      if (line.rfind("#define", 0) == 0) {
        const std::string rest = Trim(line.substr(7));
        size_t end = 0;
        while (end < rest.size() && IsIdentifierChar(rest[end])) ++end;
        const bool functionLike = end < rest.size() && rest[end] == '(';
        macros.push_back({rest.substr(0, end), functionLike ? "" : Trim(rest.substr(end)), functionLike});
      } else if (line.rfind("#pragma", 0) == 0) {
        statements.push_back(line + "\n");
      }
      continue;
    }
    for (char c : line) {
      statement += c;
      if (c == '{') ++braces;
      if (c == '}') --braces;
      if (c == ';' && braces == 0) {
        statements.push_back(Trim(statement));
        statement.clear();
      }
    }
    statement += ' ';
  }

  std::set<std::string> functionLikeMacros;
  for (const Macro& m : macros)
    if (m.functionLike) functionLikeMacros.insert(m.name);
  const std::set<std::string> ownMacros = {"WINAPI", "CALLBACK", "VOID", "NOMINMAX"};

  std::ostringstream out;
  out << "// Generated by windows_test_helper from " << headerPath << ": the headless subset against <windows.h>.\n"
      << "#include <cstddef>\n#include <cstdint>\n#include <type_traits>\n\n#include \"platform/win32.h\"\n\n"
      << "template <class A, class B>\nconstexpr bool SameShape() {\n"
      << "  return sizeof(A) == sizeof(B) && std::is_pointer<A>::value == std::is_pointer<B>::value &&\n"
      << "         std::is_signed<A>::value == std::is_signed<B>::value;\n}\n\n";
  for (const Macro& m : macros) {
    if (ownMacros.count(m.name)) continue;
    out << "#ifndef " << m.name << "\n#error \"" << m.name << " is missing\"\n#endif\n";
    const bool comparable = !m.value.empty() && m.value.find("MAKEINTRESOURCE") == std::string::npos &&
                            m.value.find('"') == std::string::npos && !functionLikeMacros.count(m.value);
    if (comparable) out << "static_assert((" << m.name << ") == (" << m.value << "), \"value of " << m.name << "\");\n";
  }
  out << "\nnamespace headless {\n";
  std::vector<std::string> checks;
  for (const std::string& s : statements) {
    if (s.rfind("#pragma", 0) == 0) {
      out << s;
      continue;
    }
    const size_t winapi = s.find("WINAPI ");
    if (s.rfind("typedef", 0) != 0 && s.rfind("static_assert", 0) != 0 && winapi != std::string::npos) {
      const size_t open = s.find('(', winapi);
      const std::string name = Trim(s.substr(winapi + 7, open - winapi - 7));
      const std::string result = Trim(s.substr(0, winapi));
      const std::string params = s.substr(open, s.rfind(')') - open + 1);
      checks.push_back("static_assert(std::is_same<decltype(&::" + name + "), " + result + "(WINAPI*)" + params +
                       ">::value, \"signature of " + name + "\");");
      continue;
    }
    out << s << "\n";
    if (s.rfind("typedef", 0) != 0) continue;
    const size_t close = s.rfind('}');
    if (close != std::string::npos) {
      // typedef struct tag { fields } NAME, *PNAME;
      size_t from = close + 1;
      while (from < s.size() && !IsIdentifierChar(s[from])) ++from;
      size_t to = from;
      while (to < s.size() && IsIdentifierChar(s[to])) ++to;
      const std::string name = s.substr(from, to - from);
      checks.push_back("static_assert(sizeof(::" + name + ") == sizeof(headless::" + name + "), \"size of " + name + "\");");
      const std::string body = s.substr(s.find('{') + 1, close - s.find('{') - 1);
      std::istringstream fields(body);
      std::string field;
      while (std::getline(fields, field, ';')) {
        if (Trim(field).empty()) continue;
        const size_t bracket = field.find('[');
        const std::string member = IdentifierBefore(field, bracket == std::string::npos ? field.size() : bracket);
        checks.push_back("static_assert(offsetof(::" + name + ", " + member + ") == offsetof(headless::" + name + ", " +
                         member + "), \"place of " + name + "::" + member + "\");");
      }
    } else {
      const size_t pointer = s.find("(CALLBACK*");
      const std::string name = pointer != std::string::npos ? IdentifierBefore(s, s.find(')', pointer))
                                                            : IdentifierBefore(s, s.rfind(';'));
      checks.push_back("static_assert(SameShape<::" + name + ", headless::" + name + ">(), \"type " + name + "\");");
    }
  }
  out << "}  // namespace headless\n\n";
  for (const std::string& c : checks) out << c << "\n";
  std::ofstream file(outPath);
  file << out.str();
  return file.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "fixtures" && argc == 3) return WriteFixtures(argv[2]);
  if (command == "hostile" && argc == 3) return WriteHostileFiles(argv[2]);
  if (command == "same-picture" && argc == 4) return SamePicture(argv[2], argv[3]);
  if (command == "win32-subset" && argc == 4) return WriteSubsetCheck(argv[2], argv[3]);
  std::fprintf(stderr, "usage: windows_test_helper fixtures DIR | hostile DIR | same-picture A B | win32-subset WIN32_H OUT.cpp\n");
  return 2;
}
