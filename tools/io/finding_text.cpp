/*
 * Writes a finding to Output in pieces: the escaped file name, then the position and severity
 * built as one string, then the escaped message and the hint.
 */
#include "finding_text.hpp"

#include <cstring>
#include <string>

#include "escaped_text.hpp"

namespace daduzozi_cli {

// Every severity other than note prints as warning.
const char *severity_name(tovik::severity severity) {
    return severity == tovik::severity::note ? "note" : "warning";
}

void write_finding_line(Output &out, const char *file, const tovik::finding &finding) {
    write_escaped(out, file, std::strlen(file));
    std::string where = ":" + std::to_string(finding.line) + ":" + std::to_string(finding.column) +
                        ": " + severity_name(finding.severity) + ": ";
    out.write(where.data(), where.size());
    write_escaped(out, finding.message.data(), finding.message.size());
    out.write("; ");
    out.write(finding.hint);
    out.put('\n');
}

} // namespace daduzozi_cli
