// The subcommands of the `cod` tool. Each takes its own arguments (after the subcommand name) and
// returns the exit status: 0 success, 1 a file that could not be read, decoded or written, 2 usage.
#pragma once

#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

int RunDecode(const Arguments& args);
int RunInfo(const Arguments& args);
int RunEncode(const Arguments& args);
int RunQuantize(const Arguments& args);
int RunThumbnail(const Arguments& args);

// "cod: <file>: <reason>" on standard error; returns status.
int Complain(const std::string& file, const std::string& reason, int status);
// Usage error: the message, a hint to --help, and status 2.
int UsageError(const std::string& message);
