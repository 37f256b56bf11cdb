// The escaped form of names and values in text output and error messages:
// each one stays on its line, and no byte can act on a terminal.
#pragma once

#include <cstddef>

#include "output.hpp"

namespace daduzozi_cli {

// \n, \r, \t and \\ for LF, CR, HT and backslash; \xHH for the other bytes
// below 0x20 and for 0x7f. Other bytes, 0x80 and above included, pass.
void write_escaped(Output &out, const char *text, size_t length);

// As write_escaped, and also \x20 for a space at the start and \x3d for
// every "=", so that "name = value" lines and their indent read back one way
// whatever a name holds.
void write_escaped_name(Output &out, const char *text, size_t length);

} // namespace daduzozi_cli
