// The command-line conventions that cod and codview share: strict numbers, the file arguments
// (inputs, -o, -d, --format, --), a run over several inputs, errors in one line, out of memory as
// a failure, and the checked end of standard output.
#pragma once

#include <functional>
#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

// "cod" or "codview": the first word of every message. Set once at the start of main.
void SetProgramName(const char* name);
const char* ProgramName();

// "<program>: <file>: <reason>" on standard error; returns status.
int ReportFailure(const std::string& file, const std::string& reason, int status);
// "<program>: <message> (see '<program> --help')" on standard error; returns 2.
int ReportUsage(const std::string& message);

// The whole text as a decimal whole number from min to max: an optional '-', then digits only
// (no blanks, no '+', no exponent). Anything else, or a value out of range, is false.
[[nodiscard]] bool ParseWholeNumber(const std::string& text, long long min, long long max, long long* value);
// The whole text as a finite decimal number from min to max ("2", "0.25", "1e-3"); no blanks,
// no "inf" or "nan", no hexadecimal. Anything else is false.
[[nodiscard]] bool ParseRealNumber(const std::string& text, double min, double max, double* value);
// "WxH" with each side a whole number from 1 to max.
[[nodiscard]] bool ParseWindowSize(const std::string& text, int max, int* width, int* height);

// The file arguments of a command as given.
struct FileArguments {
  std::vector<std::string> inputs;
  std::string output;  // -o
  std::string folder;  // -d
  std::string format;  // --format
  std::string error;   // the first usage error met while taking them
};

// Takes args[*i] when it is a file argument: an input ("-" is standard input), -o FILE, -d DIR,
// --format F, or "--", which makes every argument after it an input. Advances *i past what was
// taken and returns true; returns false, leaving *i, for any other argument starting with '-'.
// A second -o, -d or --format, or one without its value, is recorded in files->error.
bool TakeFileArgument(const Arguments& args, size_t* i, FileArguments* files);

// How a command names its outputs.
struct OutputRule {
  std::string command;               // "decode": for messages
  std::vector<std::string> formats;  // what --format takes, by extension; empty: any extension
  std::string folderFormat;          // the format of outputs named under -d and of standard output
  bool outputOptional = false;       // without -o and -d the output is standard output (info)
  bool anyExtension = false;         // -o takes any name (its format is still the one of --format)
};

// Runs perFile(input, output, format) for each input: with -o for the one input, or under -d with
// the output named after the input (its name without the folder and the last extension, then '.'
// and the format). The format is that of the output's extension, or --format, or folderFormat for
// "-" and under -d; output "" is standard output for a command whose output is optional.
// Usage errors are found before any file is touched (status 2). Then every input is done in turn,
// the later ones after a failure too; the status is the first nonzero status of the inputs, or 0.
// An allocation failure inside perFile ends that input with "not enough memory to <verb>".
using PerFile = std::function<int(const std::string& input, const std::string& output, const std::string& format)>;
int RunForEachInput(const FileArguments& files, const OutputRule& rule, const std::string& verb, const PerFile& perFile);

// Flushes and closes standard output and returns status, or, when status is 0, 1 with one line if
// anything written to it was lost (a full disk, a closed pipe). The last call of main.
int FinishStandardOutput(int status);

// Runs main's body: an allocation failure outside any file's work ends with "not enough memory to
// <verb>" and status 1, and standard output is checked at the end.
int RunMain(const std::function<int()>& body);

// The version line of the programs: "<program> <version>".
std::string VersionLine();
