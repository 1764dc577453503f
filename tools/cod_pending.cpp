// Subcommands that are not built yet.
#include "tools/cod_commands.h"

int RunEncode(const Arguments&) { return UsageError("encode is not available in this build yet"); }
