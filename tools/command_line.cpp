// The shared command-line conventions of cod and codview: strict numbers, file arguments, batch runs.
#include "tools/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>

#include "tools/image_io.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "unknown"
#endif

namespace {

// Only the pointer is kept, so the string given to SetProgramName must live as long as the
// program; a literal does.
const char* programName = "cod";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

#ifdef _WIN32
// The colon covers drive-relative names: the last component of C:in.cod is in.cod.
const char kFolderSeparators[] = "/\\:";
#else
const char kFolderSeparators[] = "/";
#endif

// The file name without its folders.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of(kFolderSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void SetProgramName(const char* name) { programName = name; }
const char* ProgramName() { return programName; }

int ReportFailure(const std::string& file, const std::string& reason, int status) {
  std::cerr << programName << ": " << file << ": " << reason << "\n";
  return status;
}

int ReportUsage(const std::string& message) {
  std::cerr << programName << ": " << message << " (see '" << programName << " --help')\n";
  return 2;
}

bool ParseWholeNumber(const std::string& text, long long min, long long max, long long* value) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) at = 1;
  // Refuses both an empty text and a lone '-'.
  if (at == text.size()) return false;
  // Accumulated as a negative number, whose range holds every long long.
  long long sum = 0;
  const long long lowest = std::numeric_limits<long long>::min();
  for (; at < text.size(); ++at) {
    if (!IsDigit(text[at])) return false;
    const int digit = text[at] - '0';
    // Tests before multiplying, so the sum never overflows. Division rounds toward zero, which
    // makes the bound exact: with sum at -922337203685477580 a further 8 reaches the lowest value
    // and passes, while a 9 is refused.
    if (sum < (lowest + digit) / 10) return false;
    sum = sum * 10 - digit;
  }
  // The lowest value has no positive counterpart, so 9223372036854775808 without a sign is refused
  // before the negation below could overflow.
  if (!negative && sum == lowest) return false;
  const long long result = negative ? sum : -sum;
  // On every false return *value is untouched, so a caller's default survives.
  if (result < min || result > max) return false;
  *value = result;
  return true;
}

bool ParseRealNumber(const std::string& text, double min, double max, double* value) {
  if (text.empty()) return false;
  // Decimal notation only: strtod alone would take blanks, "inf", "nan" and hexadecimal.
  for (char c : text)
    if (!IsDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+') return false;
  // Refuses a leading '+' or exponent letter; the loop above allows them because they are valid
  // later, as in 1e+3.
  if (!IsDigit(text[0]) && text[0] != '.' && text[0] != '-') return false;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  const double result = std::strtod(text.c_str(), &end);
  // The end check refuses texts read only in part, such as "1-2" or "1e". ERANGE catches values
  // too large, such as 1e999.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(result)) return false;
  if (!(result >= min && result <= max)) return false;
  *value = result;
  return true;
}

bool ParseWindowSize(const std::string& text, int max, int* width, int* height) {
  // Splits at the first x: "640x480x2" leaves "480x2" for the height, which is refused. A missing
  // side is an empty text and is refused too. Neither output is set unless both sides are good.
  const size_t x = text.find_first_of("xX");
  long long w = 0, h = 0;
  if (x == std::string::npos || !ParseWholeNumber(text.substr(0, x), 1, max, &w) ||
      !ParseWholeNumber(text.substr(x + 1), 1, max, &h))
    return false;
  *width = int(w);
  *height = int(h);
  return true;
}

bool TakeFileArgument(const Arguments& args, size_t* i, FileArguments* files) {
  const std::string& a = args[*i];
  // Keeps only the first error, the one the caller will report.
  const auto note = [&](const std::string& error) {
    if (files->error.empty()) files->error = error;
  };
  // Stores the argument after the option and leaves *i on it. An option at the very end has
  // nothing to take, so *i stays.
  const auto value = [&](std::string* field, const char* what) {
    if (*i + 1 >= args.size()) {
      note(a + " needs " + what);
    } else if (!field->empty()) {
      note(a + " given twice");
      // Skips the repeated option's value, which would otherwise be taken as an input file.
      ++*i;
    } else {
      *field = args[++*i];
      if (field->empty()) note(a + " needs " + what);
    }
  };
  if (a == "--") {
    // With *i at 2 in {"-o", "a", "--", "-x"}, "-x" becomes an input and *i moves to 3, the last
    // index, so the caller's increment ends its loop.
    files->inputs.insert(files->inputs.end(), args.begin() + long(*i) + 1, args.end());
    *i = args.size() - 1;
  } else if (a == "-o") {
    value(&files->output, "a file name");
  } else if (a == "-d") {
    value(&files->folder, "a folder");
  } else if (a == "--format") {
    value(&files->format, "a format");
  } else if (!a.empty() && a[0] == '-' && a != "-") {
    return false;
  } else {
    files->inputs.push_back(a);
  }
  return true;
}

// Plans every job first and starts none until all have passed, so a usage error in the last input
// leaves the earlier ones undone.
int RunForEachInput(const FileArguments& files, const OutputRule& rule, const std::string& verb, const PerFile& perFile) {
  if (!files.error.empty()) return ReportUsage(rule.command + ": " + files.error);
  const bool noOutput = files.output.empty() && files.folder.empty() && !rule.outputOptional;
  if (files.inputs.empty() || noOutput)
    return ReportUsage(rule.command + " needs IN" + (rule.outputOptional ? "" : " and -o OUT (or -d DIR)"));
  if (!files.output.empty() && !files.folder.empty()) return ReportUsage(rule.command + ": give -o or -d, not both");
  if (files.inputs.size() > 1 && !files.output.empty())
    return ReportUsage(rule.command + ": several inputs need -d DIR instead of -o");
  // An empty list of formats accepts any format.
  const auto takes = [&](const std::string& format) {
    for (const std::string& f : rule.formats)
      if (f == format) return true;
    return rule.formats.empty();
  };
  std::string formats, extensions;  // "png|bmp", ".png or .bmp"
  for (size_t n = 0; n < rule.formats.size(); ++n) {
    formats += (n ? "|" : "") + rule.formats[n];
    // For png, bmp and ppm this builds ".png, .bmp or .ppm": nothing before the first, " or "
    // before the last, a comma between the others.
    extensions += (n == 0 ? "" : n + 1 == rule.formats.size() ? " or " : ", ") + ("." + rule.formats[n]);
  }
  if (!files.format.empty() && !takes(files.format)) return ReportUsage(rule.command + ": --format takes " + formats);

  // Each input's output and format, all checked before the first is done.
  struct Job {
    std::string input, output, format;
  };
  std::vector<Job> jobs;
  std::map<std::string, std::string> outputOf;
  for (const std::string& input : files.inputs) {
    Job job{input, files.output, ""};
    if (!files.folder.empty()) {
      if (input == "-") return ReportUsage(rule.command + ": standard input needs -o, not -d");
      job.format = files.format.empty() ? rule.folderFormat : files.format;
      std::string stem = LastComponent(input);
      const size_t dot = stem.find_last_of('.');
      // The test for dot > 0 keeps a name like .hidden whole; a.tar.cod becomes a.tar.
      if (dot != std::string::npos && dot > 0) stem.resize(dot);
      // An input such as "in/" has an empty last component, and ".." has already been cut to "."
      // by the step above.
      if (stem.empty() || stem == "." || stem == "..") return ReportUsage(rule.command + ": cannot name an output after '" + input + "'");
      const bool slash = std::strchr(kFolderSeparators, files.folder.back()) != nullptr;
      job.output = files.folder + (slash ? "" : "/") + stem + "." + job.format;
      // Catches inputs from different folders with one stem: a/x.cod and b/x.cod would both become
      // x.png under -d. The map remembers which input claimed the name first.
      const auto [at, added] = outputOf.emplace(job.output, input);
      if (!added) return ReportUsage(rule.command + ": " + at->second + " and " + input + " would both be written to " + job.output);
    } else if (job.output.empty() || job.output == "-") {
      job.format = files.format.empty() ? rule.folderFormat : files.format;
    } else {
      // The extension names the format; a FIFO or a device without one takes --format's.
      const std::string extension = ExtensionOf(job.output);
      const bool named = !rule.formats.empty() && takes(extension);
      if (rule.anyExtension || (!named && IsDeviceOrPipe(job.output))) {
        job.format = files.format.empty() ? rule.folderFormat : files.format;
      } else if (!named && !rule.formats.empty()) {
        return ReportUsage(rule.command + ": OUT must end in " + extensions);
      } else if (!files.format.empty() && files.format != extension) {
        // The extension is already in lower case, so OUT.PNG agrees with --format png.
        return ReportUsage(rule.command + ": --format " + files.format + " does not match " + job.output);
      } else {
        job.format = extension;
      }
    }
    jobs.push_back(job);
  }

  if (!files.folder.empty()) {
    std::error_code made;
    // Runs only after every check has passed, so a usage error creates no folder. An existing
    // folder is not an error.
    std::filesystem::create_directories(files.folder, made);
    if (made) return ReportFailure(files.folder, "cannot create the folder: " + made.message(), 1);
  }
  int status = 0;
  for (const Job& job : jobs) {
    int result;
    try {
      result = perFile(job.input, job.output, job.format);
    } catch (const std::bad_alloc&) {
      result = ReportFailure(job.input, "not enough memory to " + verb, 1);
    } catch (const std::length_error&) {  // a buffer larger than the address space allows
      result = ReportFailure(job.input, "not enough memory to " + verb, 1);
    }
    // Keeps the first failure: results 0, 1, 2 give 1.
    if (status == 0) status = result;
  }
  return status;
}

int FinishStandardOutput(int status) {
  std::cout.flush();
  const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  // Saved at once, because the fclose below may change errno.
  const int error = errno;
  // Closing catches what only the close reports; nothing is written afterwards.
  const bool closeFailed = std::fclose(stdout) != 0;
  // A failure already told (a write to "-") is not told twice.
  if ((lost || closeFailed) && status == 0) {
    const int why = lost ? error : errno;
    return ReportFailure("standard output", std::string("cannot write: ") + (why ? std::strerror(why) : "write error"), 1);
  }
  return status;
}

// Whether the body returns or runs out of memory, standard output is still finished, so lost
// output can turn a 0 into a failure.
int RunMain(const std::function<int()>& body) {
  int status;
  try {
    status = body();
  } catch (const std::bad_alloc&) {
    std::cerr << programName << ": not enough memory to run\n";
    status = 1;
  } catch (const std::length_error&) {
    std::cerr << programName << ": not enough memory to run\n";
    status = 1;
  }
  return FinishStandardOutput(status);
}

std::string VersionLine() { return std::string(programName) + " " + QUORVANE_VERSION + " (Quorvane)"; }
