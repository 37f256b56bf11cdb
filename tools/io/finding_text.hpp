// One finding of check as a line in the form of compiler diagnostics, for
// check's text output and for the findings that format reports.
#pragma once

#include "output.hpp"
#include "tovik.hpp"

namespace daduzozi_cli {

const char *severity_name(tovik::severity severity);

// "FILE:LINE:COLUMN: SEVERITY: MESSAGE; HINT" and a line feed; the file
// name and the message escaped, so that the finding stays on its line.
void write_finding_line(Output &out, const char *file, const tovik::finding &finding);

} // namespace daduzozi_cli
