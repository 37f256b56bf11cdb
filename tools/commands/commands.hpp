// The commands that the table of commands runs, each defined in the file of
// its word (check and the edits have headers of their own).
#pragma once

#include "command_line.hpp"
#include "diagnostics.hpp"

namespace daduzozi_cli {

ExitStatus run_records(const Options &options);
ExitStatus run_tree(const Options &options);
ExitStatus run_json(const Options &options);
ExitStatus run_names(const Options &options);
ExitStatus run_get(const Options &options);
ExitStatus run_format(const Options &options);

// The checks of get's and check's options beyond those they accept.
bool get_fits(Options &options);
bool check_fits(Options &options);

} // namespace daduzozi_cli
