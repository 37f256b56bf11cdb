/*
 * Turns argv into an Options record for one command, and prints the help and version text.
 * read_command_line walks argv once. Options anywhere before "--" are matched against option_table
 * by read_option, which stores each one through its rule's Store and marks it in Options::given.
 * Every other argument is packed to the front of argv as an operand. assign_operands then takes
 * the first operand as the command word and splits the rest into files, NAME and VALUE by the
 * command's Operands. options_fit refuses options the command does not take. print_help lays out
 * the same option table and commands table that parsing uses.
 */
#include "command_line.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "memory_budget.hpp"

namespace daduzozi_cli {
namespace {

const char help_intro[] =
    "Parse INI files into one set of records and one tree, then print them.\n";

const char help_files[] =
    "Files are parsed in order into one context; \"-\" or no FILE reads standard\n"
    "input. Everything is read and parsed before anything is printed.\n";

// Printed straight after the option table, so its first lines continue the Options list by hand in
// the layout print_described gives: two spaces, then the label padded to 17 columns ("-h, --help"
// plus seven spaces).
const char help_closing[] =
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
    "files it could read), an edit refused (FILE unchanged), a value that is not\n"
    "of the --type of get, or a tree that format cannot write; 3 get --strict\n"
    "warned on a record that answers (nothing printed on stdout).\n";

// Appended to the reasons for an unknown option, an unknown or missing command, and an option a
// command does not accept without its own misfit_reason.
const char see_help[] = " (see daduzozi --help)";

// Stores an option's value, or notes a flag (`value` is then null); false,
// with the error reported, for a value it refuses.
using Store = bool (*)(Options &options, const char *value);

// One row per option. find_option matches spelling and short_spelling, value_of uses value_name,
// help_label and print_described lay out help, store fills Options, and options_fit gives
// misfit_reason.
struct OptionRule {
    Option option;
    const char *spelling;       // "--under"
    const char *short_spelling; // "-n", or null
    const char *value_name;     // "PATH" for an option that takes a value, or null
    // Its lines in --help, joined by line feeds.
    const char *help;
    // Flags get a null value and return the true they assign. Value options are only called after
    // value_of found a non-null value, so their "!= nullptr" checks pass.
    Store store;
    // The reason given to a command that does not accept it; null for the
    // usual one.
    const char *misfit_reason = nullptr;
};

// The options in the order --help lists them.
const OptionRule option_table[] = {
    {Option::replace, "--replace", nullptr, nullptr,
     "a later value replaces an earlier node of the same name\n"
     "in the tree; records always keep every line",
     [](Options &o, const char *) { return o.replace = true; }},
    {Option::under, "--under", nullptr, "PATH",
     "parse every file under the node PATH (dot-separated,\n"
     "each segment found or created)",
     [](Options &o, const char *value) { return (o.under = value) != nullptr; }},
    {Option::path, "--path", nullptr, "PATH",
     "tree, json: only the node PATH and its subtree;\n"
     "names: the children of the node PATH",
     [](Options &o, const char *value) { return (o.path = value) != nullptr; }},
    {Option::all, "--all", nullptr, nullptr,
     "get: the value of every record named NAME, in file order;\n"
     "unset: remove every record of NAME",
     [](Options &o, const char *) { return o.all = true; }},
    {Option::default_value, "--default", nullptr, "VALUE",
     "get: print VALUE and succeed when there is no NAME",
     [](Options &o, const char *value) { return (o.default_value = value) != nullptr; }},
    {Option::strict, "--strict", nullptr, nullptr,
     "get: fail with status 3, printing nothing on standard\n"
     "output, when check warns on a record that answers",
     [](Options &o, const char *) { return o.strict = true; }},
    {Option::type, "--type", nullptr, "TYPE",
     "get: print the value as TYPE in its canonical form:\n"
     "bool (true or false), int (decimal) or double; a value\n"
     "that is not of TYPE fails with status 2",
     [](Options &o, const char *value) { return (o.type_name = value) != nullptr; }},
    {Option::format, "--format", nullptr, "FORMAT",
     "check: text (the default) or json, an array of findings",
     [](Options &o, const char *value) { return (o.format = value) != nullptr; }},
    {Option::select, "--select", nullptr, "KIND,...",
     "check: report only the findings of these kinds",
     [](Options &o, const char *value) { return (o.select = value) != nullptr; }},
    {Option::ignore, "--ignore", nullptr, "KIND,...", "check: report no finding of these kinds",
     [](Options &o, const char *value) { return (o.ignore = value) != nullptr; }},
    {Option::line_numbers, "--line-numbers", "-n", nullptr,
     "records, get --all: start each line with FILE:LINE:",
     [](Options &o, const char *) { return o.line_numbers = true; },
     "applies to records and get --all only"},
    {Option::max_memory, "--max-memory", nullptr, "SIZE",
     "refuse a text whose records and nodes need more than\n"
     "SIZE bytes (suffix K, M, G or T for KiB, MiB, GiB, TiB);\n"
     "by default 1G, or 64 times the input when that is more",
     [](Options &o, const char *size) {
         // A size read_memory_size refuses is reported here with the suffixes the help names, and
         // turns into a usage error through read_option.
         if (read_memory_size(size, o.max_memory))
             return true;
         report(size, "not a size: a number of bytes, or of KiB, MiB, GiB or TiB with the "
                      "suffix K, M, G or T");
         return false;
     }},
    {Option::null_end, "--null", "-z", nullptr,
     "get, names: end each output with NUL, not a line feed",
     [](Options &o, const char *) { return o.null_end = true; }},
    {Option::escape, "--escape", nullptr, nullptr,
     "write names and values escaped (default of records, tree)",
     [](Options &o, const char *) {
         // --escape and --raw both write o.text, so whichever comes later on the command line
         // wins, while both stay marked in given.
         o.text = TextChoice::escaped;
         return true;
     }},
    {Option::raw, "--raw", nullptr, nullptr,
     "write names and values as they are (default of get, names)",
     [](Options &o, const char *) {
         o.text = TextChoice::raw;
         return true;
     }},
};

// A lone "-" is not an option, so it stays an operand meaning standard input. An empty argument
// fails on its first byte.
bool is_option(const char *argument) { return argument[0] == '-' && argument[1] != '\0'; }

bool is(const char *option, const char *spelling) {
    // A null spelling, an option with no short form, never matches.
    return spelling && std::strcmp(option, spelling) == 0;
}

// The value of `rule` in argv[*index]: after "=", or the next argument, which
// *index then moves past. Null, with the error reported, when none is there.
const char *value_of(const OptionRule &rule, int argc, char **argv, int *index) {
    const char *option = argv[*index];
    // Only long spellings reach here, since the two short spellings are flags. "--under=a.b"
    // yields "a.b", "--under=" yields an empty value rather than a missing one, and plain
    // "--under" has '\0' here.
    if (option[std::strlen(rule.spelling)] == '=')
        return option + std::strlen(rule.spelling) + 1;
    // The next argument is taken whatever it is, even "--" or something starting with "-".
    if (*index + 1 < argc)
        return argv[++*index];
    std::string missing =
        "missing " + std::string(rule.value_name, std::strcspn(rule.value_name, ","));
    report(option, missing.c_str());
    return nullptr;
}

// Which option argv[*index] spells: the option itself, its short spelling,
// or "--option=VALUE" for one that takes a value.
const OptionRule *find_option(const char *argument) {
    for (const OptionRule &rule : option_table) {
        std::size_t length = std::strlen(rule.spelling);
        // The "=" form is allowed only for options that take a value. "--replace=1" and "--underx"
        // match no rule and are unknown options.
        bool with_value = rule.value_name && std::strncmp(argument, rule.spelling, length) == 0 &&
                          argument[length] == '=';
        if (is(argument, rule.spelling) || is(argument, rule.short_spelling) || with_value)
            return &rule;
    }
    return nullptr;
}

Request read_option(int argc, char **argv, int *index, Options &options) {
    const char *argument = argv[*index];
    // Help and version return before the table is searched, so the arguments after them are never
    // read or checked.
    if (is(argument, "-h") || is(argument, "--help"))
        return Request::help;
    if (is(argument, "--version"))
        return Request::version;
    const OptionRule *rule = find_option(argument);
    if (!rule) {
        std::string reason = std::string("unknown option") + see_help;
        report(argument, reason.c_str());
        return Request::usage_error;
    }
    const char *value = nullptr;
    // Only options with a value_name read a value, and value_of may move *index past a separate
    // value argument.
    if (rule->value_name && !(value = value_of(*rule, argc, argv, index)))
        return Request::usage_error;
    if (!rule->store(options, value))
        return Request::usage_error;
    // A repeated option is marked again with no error, and a repeated value option keeps the last
    // value its store wrote.
    options.given.add(rule->option);
    return Request::run;
}

const CommandSpec *find_command(const char *word) {
    for (const CommandSpec &command : commands) {
        if (std::strcmp(command.word, word) == 0)
            return &command;
    }
    return nullptr;
}

// An option that the command would silently ignore is a usage error, so a
// script never takes an answer to another question for the one it asked.
bool options_fit(Options &options) {
    // options.command is already set by assign_operands. The first refused option in table order
    // is reported, not in command-line order.
    const CommandSpec &command = *options.command;
    for (const OptionRule &rule : option_table) {
        if (options.given.has(rule.option) && !command.accepts.has(rule.option)) {
            std::string usual = std::string("does not apply to this command") + see_help;
            return misfit(rule.spelling, rule.misfit_reason ? rule.misfit_reason : usual.c_str());
        }
    }
    // The command's own fits check runs only once every given option is accepted, and may rely on
    // NAME and VALUE already being split off.
    return !command.fits || command.fits(options);
}

const char *usage_of(Operands operands) {
    switch (operands) {
    case Operands::files:
        return "[FILE]...";
    case Operands::files_then_name:
        return "[FILE]... NAME";
    case Operands::file_name_value:
        return "FILE NAME VALUE";
    case Operands::file_name:
        return "FILE NAME";
    case Operands::one_file:
        return "[FILE]";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// FILE NAME VALUE, FILE NAME: exactly one file, then NAME and VALUE.
bool assign_fixed_operands(Options &options, int count) {
    // The operands are FILE NAME [VALUE], so files[0] is FILE. For "set a.ini k 1" the count is 3,
    // name is "k", value is "1", and file_count drops to 1 so only a.ini is read as input.
    if (options.file_count != count) {
        std::string needs = std::string("needs ") + usage_of(options.command->operands);
        return misfit(options.command->word, needs.c_str());
    }
    options.name = options.files[1];
    options.value = count == 3 ? options.files[2] : nullptr;
    options.file_count = 1;
    return true;
}

// Splits the operands after the command's word into its files, NAME and
// VALUE.
bool assign_command_operands(Options &options) {
    switch (options.command->operands) {
    case Operands::files:
        return true;
    case Operands::files_then_name:
        if (options.file_count == 0)
            return misfit(options.command->word, "missing NAME");
        // NAME is the last operand. "get a.ini b.ini k" reads a.ini and b.ini, and "get k" leaves
        // no file, which means standard input.
        options.name = options.files[--options.file_count];
        return true;
    case Operands::file_name_value:
        return assign_fixed_operands(options, 3);
    case Operands::file_name:
        return assign_fixed_operands(options, 2);
    case Operands::one_file:
        // Zero or one file passes. misfit reports the error and yields false.
        return options.file_count <= 1 || misfit(options.command->word, "takes one FILE at most");
    }
    return true;
}

std::string command_words() {
    std::string words;
    for (const CommandSpec &command : commands)
        words += (words.empty() ? "" : ", ") + std::string(command.word);
    return words;
}

// Splits the gathered operands into the command, its files and NAME.
Request assign_operands(char **operands, int count, Options &options) {
    if (count == 0) {
        std::string reason = "one of " + command_words() + see_help;
        report("missing command", reason.c_str());
        return Request::usage_error;
    }
    options.command = find_command(operands[0]);
    if (!options.command) {
        std::string reason = std::string("unknown command") + see_help;
        report(operands[0], reason.c_str());
        return Request::usage_error;
    }
    // files starts just after the command word inside the permuted argv, so its pointers stay
    // valid as long as argv does.
    options.files = operands + 1;
    options.file_count = count - 1;
    // The operand split runs first and short-circuits. When operands are wrong, only that error is
    // reported and options are not checked.
    return assign_command_operands(options) && options_fit(options) ? Request::run
                                                                    : Request::usage_error;
}

// `lines` after a label of `width` columns indented by two spaces: on the
// label's line when it leaves room, and every further line under the first.
void print_described(const std::string &label, std::size_t width, const char *lines) {
    // With width 17, "--under PATH" (12 columns) is padded by 5 spaces. "--max-memory SIZE" (17)
    // is not shorter than width, so its text starts on the next line. Either way, each later line
    // is indented 2 + 17 = 19 spaces.
    std::string indent(2 + width, ' ');
    std::string text = "  " + label;
    if (label.size() < width)
        text += std::string(width - label.size(), ' ');
    else
        text += "\n" + indent;
    for (const char *at = lines; *at; ++at) {
        text += *at;
        if (*at == '\n')
            text += indent;
    }
    // puts adds the final line feed, which is why help strings do not end with one.
    std::puts(text.c_str());
}

std::string help_label(const OptionRule &rule) {
    // Gives e.g. "-n, --line-numbers" or "--under PATH".
    std::string label = rule.short_spelling ? std::string(rule.short_spelling) + ", " : "";
    label += rule.spelling;
    return rule.value_name ? label + " " + rule.value_name : label;
}

} // namespace

// Outside the anonymous namespace so that each command's fits check can report through it too.
bool misfit(const char *option, const char *reason) {
    report(option, reason);
    return false;
}

Request read_command_line(int argc, char **argv, Options &options) {
    char **operands = argv + 1;
    int count = 0;
    bool options_ended = false;
    for (int index = 1; index < argc; ++index) {
        char *argument = argv[index];
        // Once "--" is seen, every later argument is an operand, including another "--" or
        // anything starting with "-".
        if (!options_ended && std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && is_option(argument)) {
            // Any request other than run stops the scan at once, leaving the later arguments
            // unread.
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
    // Static so the returned pointers outlive the call. Non-const because Inputs holds char **.
    static char standard_input[] = "-";
    static char *only_standard_input[] = {standard_input};
    if (options.file_count > 0)
        return {options.files, options.file_count};
    return {only_standard_input, 1};
}

void print_help() {
    // The first usage line covers every command whose operands are plain files, and only the other
    // commands get a line of their own.
    std::printf("Usage: daduzozi COMMAND [OPTION]... %s\n", usage_of(Operands::files));
    for (const CommandSpec &command : commands) {
        if (command.operands != Operands::files)
            std::printf("       daduzozi %s [OPTION]... %s\n", command.word,
                        usage_of(command.operands));
    }
    std::fputs(help_intro, stdout);
    std::fputs("\nCommands:\n", stdout);
    for (const CommandSpec &command : commands)
        print_described(command.word, 10, command.summary);
    std::fputs("\n", stdout);
    std::fputs(help_files, stdout);
    std::fputs("\nOptions:\n", stdout);
    for (const OptionRule &rule : option_table)
        print_described(help_label(rule), 17, rule.help);
    std::fputs(help_closing, stdout);
}

// DADUZOZI_VERSION must expand to a string literal, since it is joined to "daduzozi " at compile
// time.
void print_version() { std::puts("daduzozi " DADUZOZI_VERSION); }

} // namespace daduzozi_cli
