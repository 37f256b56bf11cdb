// The table of commands. Adding a command adds its line here and its own
// file under commands/, named by its word.
#include "command_line.hpp"

#include <iterator>

#include "check.hpp"
#include "commands.hpp"
#include "edit.hpp"

namespace daduzozi_cli {
namespace {

using O = Option;

// What tree and json accept.
constexpr OptionSet tree_reading{O::replace, O::under, O::path, O::max_memory, O::escape, O::raw};

// Each entry gives the command's word, its operands, its help text, the options it accepts, an
// extra check of option values made before any file is read (nullptr when there is none), and the
// function that runs it. Only get and check have such a check. tree and json share tree_reading,
// so an option added there reaches both. set and unset share run_edit, which sets when a value was
// given and removes otherwise.
const CommandSpec table[] = {
    {"records",
     Operands::files,
     "every record in file order, one line each: name = value",
     {O::replace, O::under, O::max_memory, O::escape, O::raw, O::line_numbers},
     nullptr,
     run_records},
    {"tree", Operands::files,
     "the tree, two spaces of indent per level for 16 levels, then\n"
     "the depth and a tab; a node with a value prints as\n"
     "name = value, a node without one as its name alone",
     tree_reading, nullptr, run_tree},
    {"json", Operands::files,
     "the tree as JSON, lossless: an array of the root nodes, each\n"
     "{\"name\": ..., \"value\": ... or null, \"children\": [...]}",
     tree_reading, nullptr, run_json},
    {"get",
     Operands::files_then_name,
     "the value of the node NAME (split at dots, as record names\n"
     "are), as the bytes it is, and a line feed; a warning of check\n"
     "on the record that answers goes to standard error",
     {O::replace, O::under, O::max_memory, O::escape, O::raw, O::all, O::default_value, O::strict,
      O::type, O::line_numbers, O::null_end},
     get_fits,
     run_get},
    {"names",
     Operands::files,
     "the names of the root nodes, or of the children of --path,\n"
     "one per line, as the bytes they are",
     {O::replace, O::under, O::path, O::max_memory, O::escape, O::raw, O::null_end},
     nullptr,
     run_names},
    {"check",
     Operands::files,
     "each place where the dialect reads a file otherwise than its\n"
     "writer most likely meant, one per line:\n"
     "FILE:LINE:COLUMN: warning: MESSAGE; HINT (note: for a record\n"
     "that the tree does not show), then a count on standard error;\n"
     "each file is checked on its own",
     {O::replace, O::max_memory, O::format, O::select, O::ignore},
     check_fits,
     run_check},
    {"format",
     Operands::one_file,
     "the tree written back as INI text that parses to the same\n"
     "tree: sections and keys, values bare or quoted as set writes\n"
     "them; what check finds in FILE goes to standard error, and a\n"
     "tree that no text reads back is refused, naming its node",
     {O::replace, O::max_memory},
     nullptr,
     run_format},
    {"set",
     Operands::file_name_value,
     "change in FILE the record whose value get answers for NAME to\n"
     "VALUE, or add NAME = VALUE under the last header of its section\n"
     "(a new section goes at the end; a missing FILE is created),\n"
     "keeping every other byte; refused, naming FILE:LINE:COLUMN,\n"
     "when the edit would change anything else or act on a line\n"
     "that the dialect reads otherwise than its writer meant",
     {O::replace, O::under},
     nullptr,
     run_edit},
    {"unset",
     Operands::file_name,
     "remove from FILE the line(s) of the record that get answers\n"
     "for NAME",
     {O::replace, O::under, O::all},
     nullptr,
     run_edit},
};

} // namespace

// The table has internal linkage, so this range is the only way to reach it: nine entries, walked
// in the order written above, from records to unset.
const CommandSpec *CommandTable::begin() const { return std::begin(table); }
// std::end follows the array's initializer, so adding a line to the table needs no change here.
const CommandSpec *CommandTable::end() const { return std::end(table); }

} // namespace daduzozi_cli
