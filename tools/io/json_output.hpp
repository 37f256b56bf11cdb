// The tree as JSON, keeping everything the tree holds.
#pragma once

#include "output.hpp"
#include "tovik.hpp"

namespace daduzozi_cli {

// `string` as a JSON string, escaped as print_json describes.
void write_json_string(Output &out, std::string_view string);

// An array of the root nodes, or of `top` alone when it is not empty; each
// node is
//   {"name": "...", "value": "..." or null, "children": [...]}
// in sibling order, duplicate names kept. Strings escape '"', '\\', the bytes
// below 0x20 and 0x7f; valid UTF-8 passes unchanged and every other byte
// becomes \udcXX, the lone low surrogate that the "surrogateescape" decoding
// convention maps back to the byte 0xXX.
void print_json(Output &out, const tovik::context &config, tovik::node top);

} // namespace daduzozi_cli
