// How the command reports failure: one line on standard error and an exit
// status that scripts can tell apart.
#pragma once

namespace daduzozi_cli {

enum ExitStatus : int {
    exit_ok = 0,
    exit_not_found = 1, // `get` found no record of that name; `check` found warnings
    exit_failure = 2,   // bad usage, unreadable input, no memory, failed output
    exit_misread = 3,   // `get --strict`: check warns on a record that answers
};

inline constexpr char out_of_memory[] = "out of memory";

// Writes "daduzozi: SUBJECT: REASON" and a line feed to standard error.
void report(const char *subject, const char *reason);

class Output;

// Writes out what `out` still holds and returns `status`; a full disk or a
// closed pipe must not pass for success, so a failed write is reported and
// gives exit_failure instead.
ExitStatus finish_output(Output &out, ExitStatus status);

} // namespace daduzozi_cli
