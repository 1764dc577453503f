// The subcommands of the `cod` tool. Each takes its own arguments (after the subcommand name) and
// returns the exit status: 0 success, 1 a file that could not be read, decoded or written, 2 usage.
#pragma once

#include <string>
#include <vector>

#include "tools/command_line.h"

int RunDecode(const Arguments& args);
int RunInfo(const Arguments& args);
int RunEncode(const Arguments& args);
int RunQuantize(const Arguments& args);
int RunThumbnail(const Arguments& args);
int RunMigrate(const Arguments& args);

struct Picture;
// A COD file decoded as `cod decode` decodes it (true colour; a grey image stays grey), for the
// commands that read COD files beside pictures. A failure is told; returns the status.
int DecodeCodPicture(const std::string& input, Picture* picture);

// "cod: <file>: <reason>" on standard error; returns status.
int Complain(const std::string& file, const std::string& reason, int status);
// Usage error: the message, a hint to --help, and status 2.
int UsageError(const std::string& message);
