// daduzozi check: where the dialect reads a file otherwise than its writer
// most likely meant, or drops some of it.
#pragma once

#include "command_line.hpp"
#include "diagnostics.hpp"

namespace daduzozi_cli {

// Checks each file of `options` on its own, parsed at the root as the other
// commands parse it (with --replace when given), and prints its findings in
// text order, then a count on standard error when there was any. A file
// that cannot be read is reported, and the others are still checked.
// exit_ok when there was nothing but notes, exit_not_found for warnings,
// exit_failure when a file could not be read or the output failed.
ExitStatus run_check(const Options &options);

} // namespace daduzozi_cli
