// The command line: a subcommand, its operands and a few options that may
// stand anywhere before "--".
#pragma once

#include <cstddef>

namespace daduzozi_cli {

enum class Command { records, tree, json, get, names, check, set, unset };

// How names and values are written: escaped so that each one stays on its
// line, or as the bytes they are. Each command has its own default.
enum class TextChoice { command_default, escaped, raw };

struct Options {
    Command command = Command::records;
    // Input operands in order; "-" is standard input, and none means it too.
    char **files = nullptr;
    int file_count = 0;
    const char *name = nullptr;          // the NAME of `get`, `set`, `unset`
    const char *value = nullptr;         // the VALUE of `set`
    const char *under = nullptr;         // --under PATH
    const char *path = nullptr;          // --path PATH
    const char *default_value = nullptr; // --default VALUE
    const char *format = nullptr;        // --format FORMAT of `check`: text or json
    const char *select = nullptr;        // --select KIND,... of `check`
    const char *ignore = nullptr;        // --ignore KIND,... of `check`
    std::size_t max_memory = 0;          // --max-memory SIZE in bytes; 0: the default
    bool replace = false;
    bool all = false;          // --all
    bool null_end = false;     // -z, --null
    bool line_numbers = false; // -n, --line-numbers
    bool strict = false;       // --strict: get fails on a value it reads otherwise than written
    TextChoice text = TextChoice::command_default;
};

// The inputs to read in order: the FILE operands, or standard input alone
// when there are none.
struct Inputs {
    char **files;
    int count;
};
Inputs inputs_of(const Options &options);

enum class Request { run, help, version, usage_error };

// Fills `options` from argv. Operands are gathered at the front of argv in
// their order (argv is permuted in place), so nothing is allocated. A usage
// error has already been reported when usage_error comes back.
Request read_command_line(int argc, char **argv, Options &options);

void print_help();
void print_version();

} // namespace daduzozi_cli
