// The line-oriented output of records, tree and get.
#pragma once

#include "output.hpp"
#include "record_origins.hpp"
#include "tovik.hpp"

namespace daduzozi_cli {

// How names and values are written: escaped so that each one stays on its
// line and shows its control bytes (names also escape a leading space and
// "=", so that every line reads back one way), or raw.
enum class TextForm { escaped, raw };

// "name = value" per record, in list order, each after "FILE:LINE:" when
// `origins` is given.
void print_records(Output &out, const tovik::context &config, TextForm form,
                   const RecordOrigins *origins);

// Every node of the tree, or of the subtree of `top` when it is not empty,
// on its own line, indented by depth: "name = value" for a node with a
// value, the name alone for one without.
void print_tree(Output &out, const tovik::context &config, tovik::node top, TextForm form);

// The value of the node at the dotted path `name`, found as context::find
// finds it, then `end`. False, printing nothing, when there is no such node
// or it has no value.
bool print_node_value(Output &out, const tovik::context &config, const char *name, TextForm form,
                      char end);

// The value of every record whose full name is exactly `name`, in list
// order, each followed by `end` and after "FILE:LINE:" when `origins` is
// given. False when there is none.
bool print_record_values(Output &out, const tovik::context &config, const char *name, TextForm form,
                         char end, const RecordOrigins *origins);

// The name of each node of `nodes`, each followed by `end`.
void print_names(Output &out, tovik::node_range nodes, TextForm form, char end);

} // namespace daduzozi_cli
