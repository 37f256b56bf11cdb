// The command line: a command, its operands and the options it accepts,
// which may stand anywhere before "--". What each command accepts comes
// from the table of commands (command_table.cpp).
#pragma once

#include <cstddef>
#include <initializer_list>

#include "diagnostics.hpp"

namespace daduzozi_cli {

// The options a command can accept, as the table of options lists them.
enum class Option : unsigned {
    replace,
    under,
    path,
    all,
    default_value,
    strict,
    type,
    format,
    select,
    ignore,
    line_numbers,
    max_memory,
    null_end,
    escape,
    raw,
};

class OptionSet {
  public:
    constexpr OptionSet() = default;
    constexpr OptionSet(std::initializer_list<Option> options) {
        for (Option option : options)
            bits_ |= bit(option);
    }

    constexpr bool has(Option option) const { return (bits_ & bit(option)) != 0; }
    void add(Option option) { bits_ |= bit(option); }

  private:
    static constexpr unsigned bit(Option option) { return 1u << static_cast<unsigned>(option); }
    unsigned bits_ = 0;
};

// How names and values are written: escaped so that each one stays on its
// line, or as the bytes they are. Each command has its own default.
enum class TextChoice { command_default, escaped, raw };

// The value types of get --type.
enum class ValueType { none, boolean, integer, floating };

// What follows the command's word: its operands, which also make its usage
// line.
enum class Operands {
    files,           // [FILE]...
    files_then_name, // [FILE]... NAME
    file_name_value, // FILE NAME VALUE
    file_name,       // FILE NAME
    one_file,        // [FILE]
};

struct CommandSpec;

struct Options {
    const CommandSpec *command = nullptr;
    OptionSet given; // the options on the command line
    // Input operands in order; "-" is standard input, and none means it too.
    char **files = nullptr;
    int file_count = 0;
    const char *name = nullptr;          // the NAME of `get`, `set`, `unset`
    const char *value = nullptr;         // the VALUE of `set`
    const char *under = nullptr;         // --under PATH
    const char *path = nullptr;          // --path PATH
    const char *default_value = nullptr; // --default VALUE
    const char *type_name = nullptr;     // --type TYPE of `get`, as given
    const char *format = nullptr;        // --format FORMAT of `check`: text or json
    const char *select = nullptr;        // --select KIND,... of `check`
    const char *ignore = nullptr;        // --ignore KIND,... of `check`
    std::size_t max_memory = 0;          // --max-memory SIZE in bytes; 0: the default
    bool replace = false;
    bool all = false;          // --all
    bool null_end = false;     // -z, --null
    bool line_numbers = false; // -n, --line-numbers
    bool strict = false;       // --strict: get fails on a value it reads otherwise than written
    ValueType type = ValueType::none;
    TextChoice text = TextChoice::command_default;
};

// One command: its word, its operands, the options it accepts, the checks of
// its options that are its own, and what runs it.
struct CommandSpec {
    const char *word;
    Operands operands;
    // Its lines in --help, joined by line feeds.
    const char *summary;
    OptionSet accepts;
    // Reports the first option, or combination of options, that this command
    // refuses beyond those it does not accept, and returns false; null when
    // there is none.
    bool (*fits)(Options &options);
    ExitStatus (*run)(const Options &options);
};

// The table of commands, in the order --help lists them.
struct CommandTable {
    const CommandSpec *begin() const;
    const CommandSpec *end() const;
};
inline constexpr CommandTable commands{};

// Reports `option` with `reason` as a usage error; returns false.
bool misfit(const char *option, const char *reason);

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
