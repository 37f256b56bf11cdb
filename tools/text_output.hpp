// The line-oriented output of records, tree and get.
#pragma once

#include "output.hpp"
#include "tovik.hpp"

namespace daduzozi_cli {

// How names and values are written: escaped so that each one stays on its
// line and shows its control bytes (names also escape a leading space and
// "=", so that every line reads back one way), or raw.
enum class TextForm { escaped, raw };

// "name = value" per record, in list order.
void print_records(Output &out, const tovik::context &config, TextForm form);

// Every node on its own line, indented by depth: "name = value" for a node
// with a value, the name alone for one without.
void print_tree(Output &out, const tovik::context &config, TextForm form);

// The value of the first record whose full name is exactly `name`, and a line
// feed. False, printing nothing, when there is none.
bool print_value(Output &out, const tovik::context &config, const char *name, TextForm form);

} // namespace daduzozi_cli
