// set and unset: one value of one file changed in place, every other byte
// kept, under a lock file, through a new file renamed over the old one.
#pragma once

#include "command_line.hpp"
#include "diagnostics.hpp"

namespace daduzozi_cli {

// Runs the set or unset that `options` asks for and reports any failure.
ExitStatus run_edit(const Options &options);

} // namespace daduzozi_cli
