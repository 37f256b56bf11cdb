#include "command_line.hpp"

#include <cstdio>
#include <cstring>

#include "diagnostics.hpp"
#include "memory_budget.hpp"

namespace daduzozi_cli {
namespace {

const char help_text[] =
    "Usage: daduzozi COMMAND [OPTION]... [FILE]...\n"
    "       daduzozi get [OPTION]... [FILE]... NAME\n"
    "       daduzozi set [OPTION]... FILE NAME VALUE\n"
    "       daduzozi unset [OPTION]... FILE NAME\n"
    "Parse INI files into one set of records and one tree, then print them.\n"
    "\n"
    "Commands:\n"
    "  records   every record in file order, one line each: name = value\n"
    "  tree      the tree, two spaces of indent per level for 16 levels, then\n"
    "            the depth and a tab; a node with a value prints as\n"
    "            name = value, a node without one as its name alone\n"
    "  json      the tree as JSON, lossless: an array of the root nodes, each\n"
    "            {\"name\": ..., \"value\": ... or null, \"children\": [...]}\n"
    "  get       the value of the node NAME (split at dots, as record names\n"
    "            are), as the bytes it is, and a line feed; a warning of check\n"
    "            on the record that answers goes to standard error\n"
    "  names     the names of the root nodes, or of the children of --path,\n"
    "            one per line, as the bytes they are\n"
    "  check     each place where the dialect reads a file otherwise than its\n"
    "            writer most likely meant, one per line:\n"
    "            FILE:LINE:COLUMN: warning: MESSAGE; HINT (note: for a record\n"
    "            that the tree does not show), then a count on standard error;\n"
    "            each file is checked on its own\n"
    "  set       change in FILE the record whose value get answers for NAME to\n"
    "            VALUE, or add NAME = VALUE under the last header of its section\n"
    "            (a new section goes at the end; a missing FILE is created),\n"
    "            keeping every other byte; refused, naming FILE:LINE:COLUMN,\n"
    "            when the edit would change anything else or act on a line\n"
    "            that the dialect reads otherwise than its writer meant\n"
    "  unset     remove from FILE the line(s) of the record that get answers\n"
    "            for NAME\n"
    "\n"
    "Files are parsed in order into one context; \"-\" or no FILE reads standard\n"
    "input. Everything is read and parsed before anything is printed.\n"
    "\n"
    "Options:\n"
    "  --replace        a later value replaces an earlier node of the same name\n"
    "                   in the tree; records always keep every line\n"
    "  --under PATH     parse every file under the node PATH (dot-separated,\n"
    "                   each segment found or created)\n"
    "  --path PATH      tree, json: only the node PATH and its subtree;\n"
    "                   names: the children of the node PATH\n"
    "  --all            get: the value of every record named NAME, in file order;\n"
    "                   unset: remove every record of NAME\n"
    "  --default VALUE  get: print VALUE and succeed when there is no NAME\n"
    "  --strict         get: fail with status 3, printing nothing on standard\n"
    "                   output, when check warns on a record that answers\n"
    "  --format FORMAT  check: text (the default) or json, an array of findings\n"
    "  --select KIND,...\n"
    "                   check: report only the findings of these kinds\n"
    "  --ignore KIND,...\n"
    "                   check: report no finding of these kinds\n"
    "  -n, --line-numbers\n"
    "                   records, get --all: start each line with FILE:LINE:\n"
    "  --max-memory SIZE\n"
    "                   refuse a text whose records and nodes need more than\n"
    "                   SIZE bytes (suffix K, M, G or T for KiB, MiB, GiB, TiB);\n"
    "                   by default 1G, or 64 times the input when that is more\n"
    "  -z, --null       get, names: end each output with NUL, not a line feed\n"
    "  --escape         write names and values escaped (default of records, tree)\n"
    "  --raw            write names and values as they are (default of get, names)\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               end of options; what follows are operands\n"
    "\n"
    "Escaped text writes \\n, \\r, \\t and \\\\ for LF, CR, HT and backslash, and\n"
    "\\xHH for the other bytes below 0x20 and for 0x7f, so that every record or\n"
    "node is one line. Other bytes, 0x80 and above included, pass unchanged.\n"
    "Names also write \\x20 for a leading space and \\x3d for \"=\".\n"
    "JSON output is always valid JSON: a byte that is not part of valid UTF-8\n"
    "becomes the escape \\udcXX (XX the byte in hex).\n"
    "\n"
    "set and unset take --replace and --under as get does. They check the new\n"
    "text by parsing it before they rename it over FILE, and hold FILE.lock\n"
    "meanwhile. An edit is refused, naming FILE:LINE:COLUMN, when the new text\n"
    "would read otherwise beyond NAME or have a finding of check that the old\n"
    "text did not, or when it would rewrite lines that check finds misread.\n"
    "\n"
    "Exit status: 0 success; 1 get found no such value, --path no such node,\n"
    "check found a warning (notes alone give 0), or unset no such value; 2 bad\n"
    "usage, an unreadable file, no memory or more than --max-memory, failed\n"
    "output (nothing printed on stdout, except that check still reports on the\n"
    "files it could read), or an edit refused (FILE unchanged); 3 get --strict\n"
    "warned on a record that answers (nothing printed on stdout).\n";

struct CommandName {
    const char *word;
    Command command;
};

const CommandName command_names[] = {
    {"records", Command::records}, {"tree", Command::tree},   {"json", Command::json},
    {"get", Command::get},         {"names", Command::names}, {"check", Command::check},
    {"set", Command::set},         {"unset", Command::unset},
};

bool find_command(const char *word, Command &command) {
    for (const CommandName &entry : command_names) {
        if (std::strcmp(entry.word, word) == 0) {
            command = entry.command;
            return true;
        }
    }
    return false;
}

bool is_option(const char *argument) { return argument[0] == '-' && argument[1] != '\0'; }

bool is(const char *option, const char *spelling) { return std::strcmp(option, spelling) == 0; }

// The options that take a value, given as "--name VALUE" or "--name=VALUE".
struct ValueOption {
    const char *spelling;
    const char *missing; // the reason when no value follows
    const char *Options::*value;
};

const ValueOption value_options[] = {
    {"--under", "missing PATH", &Options::under},
    {"--path", "missing PATH", &Options::path},
    {"--default", "missing VALUE", &Options::default_value},
    {"--format", "missing FORMAT", &Options::format},
    {"--select", "missing KIND", &Options::select},
    {"--ignore", "missing KIND", &Options::ignore},
};

// Handles argv[*index] when it is one of the value options; moves *index
// past a separate value.
bool read_value_option(int argc, char **argv, int *index, Options &options, Request &request) {
    const char *option = argv[*index];
    for (const ValueOption &entry : value_options) {
        size_t length = std::strlen(entry.spelling);
        if (std::strncmp(option, entry.spelling, length) != 0)
            continue;
        if (option[length] == '=') {
            options.*entry.value = option + length + 1;
        } else if (option[length] != '\0') {
            continue;
        } else if (*index + 1 < argc) {
            options.*entry.value = argv[++*index];
        } else {
            report(option, entry.missing);
            request = Request::usage_error;
            return true;
        }
        request = Request::run;
        return true;
    }
    return false;
}

// --max-memory SIZE or --max-memory=SIZE, read into bytes at once.
Request read_max_memory(int argc, char **argv, int *index, Options &options) {
    const char *option = argv[*index];
    const char *size = std::strchr(option, '=');
    if (size) {
        ++size;
    } else if (*index + 1 < argc) {
        size = argv[++*index];
    } else {
        report(option, "missing SIZE");
        return Request::usage_error;
    }
    if (!read_memory_size(size, options.max_memory)) {
        report(size, "not a size: a number of bytes, or of KiB, MiB, GiB or TiB with the suffix "
                     "K, M, G or T");
        return Request::usage_error;
    }
    return Request::run;
}

Request read_option(int argc, char **argv, int *index, Options &options) {
    const char *option = argv[*index];
    Request request = Request::run;
    if (is(option, "-h") || is(option, "--help"))
        return Request::help;
    if (is(option, "--version"))
        return Request::version;
    if (is(option, "--replace")) {
        options.replace = true;
    } else if (is(option, "--raw")) {
        options.text = TextChoice::raw;
    } else if (is(option, "--escape")) {
        options.text = TextChoice::escaped;
    } else if (is(option, "--all")) {
        options.all = true;
    } else if (is(option, "-z") || is(option, "--null")) {
        options.null_end = true;
    } else if (is(option, "-n") || is(option, "--line-numbers")) {
        options.line_numbers = true;
    } else if (is(option, "--strict")) {
        options.strict = true;
    } else if (is(option, "--max-memory") || std::strncmp(option, "--max-memory=", 13) == 0) {
        return read_max_memory(argc, argv, index, options);
    } else if (!read_value_option(argc, argv, index, options, request)) {
        report(option, "unknown option (see daduzozi --help)");
        return Request::usage_error;
    }
    return request;
}

const char elsewhere[] = "does not apply to this command (see daduzozi --help)";

Request misfit(const char *option, const char *reason) {
    report(option, reason);
    return Request::usage_error;
}

// `check` reads each file at the root, with messages always escaped.
Request fit_check_options(const Options &options) {
    bool check = options.command == Command::check;
    if (options.format && !check)
        return misfit("--format", elsewhere);
    if (options.format && std::strcmp(options.format, "text") != 0 &&
        std::strcmp(options.format, "json") != 0)
        return misfit(options.format, "unknown format: text or json");
    if ((options.select || options.ignore) && !check)
        return misfit(options.select ? "--select" : "--ignore", elsewhere);
    if (check && options.under)
        return misfit("--under", elsewhere);
    if (check && options.path)
        return misfit("--path", elsewhere);
    if (check && options.text != TextChoice::command_default)
        return misfit(options.text == TextChoice::raw ? "--raw" : "--escape", elsewhere);
    return Request::run;
}

// An option that the command would silently ignore is a usage error, so a
// script never takes an answer to another question for the one it asked.
Request check_options_fit(const Options &options) {
    bool get = options.command == Command::get;
    bool names = options.command == Command::names;
    if (options.all && !get && options.command != Command::unset)
        return misfit("--all", elsewhere);
    if (options.default_value && !get)
        return misfit("--default", elsewhere);
    if (options.strict && !get)
        return misfit("--strict", elsewhere);
    if (options.max_memory &&
        (options.command == Command::set || options.command == Command::unset))
        return misfit("--max-memory", elsewhere);
    if (options.null_end && !get && !names)
        return misfit("--null", elsewhere);
    if (options.path && (get || options.command == Command::records ||
                         options.command == Command::set || options.command == Command::unset))
        return misfit("--path", elsewhere);
    if (options.all && options.under && get)
        return misfit("--all", "records carry no --under path");
    if (options.line_numbers && !(options.command == Command::records || (get && options.all)))
        return misfit("--line-numbers", "applies to records and get --all only");
    if (options.text != TextChoice::command_default &&
        (options.command == Command::set || options.command == Command::unset))
        return misfit(options.text == TextChoice::raw ? "--raw" : "--escape", elsewhere);
    return Request::run;
}

// FILE NAME VALUE for set, FILE NAME for unset: exactly one file.
Request assign_edit_operands(Options &options) {
    bool set = options.command == Command::set;
    if (options.file_count != (set ? 3 : 2)) {
        report(set ? "set" : "unset", set ? "needs FILE NAME VALUE" : "needs FILE NAME");
        return Request::usage_error;
    }
    options.name = options.files[1];
    options.value = set ? options.files[2] : nullptr;
    options.file_count = 1;
    return Request::run;
}

// Splits the gathered operands into the command, its files and NAME.
Request assign_operands(char **operands, int count, Options &options) {
    if (count == 0) {
        report("missing command",
               "one of records, tree, json, get, names, check, set, unset (see daduzozi --help)");
        return Request::usage_error;
    }
    if (!find_command(operands[0], options.command)) {
        report(operands[0], "unknown command (see daduzozi --help)");
        return Request::usage_error;
    }
    options.files = operands + 1;
    options.file_count = count - 1;
    if (options.command == Command::get) {
        if (options.file_count == 0) {
            report("get", "missing NAME");
            return Request::usage_error;
        }
        options.name = options.files[--options.file_count];
    }
    Request request = Request::run;
    if (options.command == Command::set || options.command == Command::unset)
        request = assign_edit_operands(options);
    if (request == Request::run)
        request = check_options_fit(options);
    return request == Request::run ? fit_check_options(options) : request;
}

} // namespace

Request read_command_line(int argc, char **argv, Options &options) {
    char **operands = argv + 1;
    int count = 0;
    bool options_ended = false;
    for (int index = 1; index < argc; ++index) {
        char *argument = argv[index];
        if (!options_ended && std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && is_option(argument)) {
            Request request = read_option(argc, argv, &index, options);
            if (request != Request::run)
                return request;
        } else {
            // Never overtakes index, so no unread argument is overwritten.
            operands[count++] = argument;
        }
    }
    return assign_operands(operands, count, options);
}

Inputs inputs_of(const Options &options) {
    static char standard_input[] = "-";
    static char *only_standard_input[] = {standard_input};
    if (options.file_count > 0)
        return {options.files, options.file_count};
    return {only_standard_input, 1};
}

void print_help() { std::fputs(help_text, stdout); }

void print_version() { std::puts("daduzozi " DADUZOZI_VERSION); }

} // namespace daduzozi_cli
