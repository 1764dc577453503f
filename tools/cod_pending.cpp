// Subcommands that are not built yet.
#include "tools/cod_commands.h"

int RunQuantize(const Arguments&) { return UsageError("quantize is not available in this build yet"); }
