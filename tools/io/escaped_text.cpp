/*
 * Escapes each byte that could break a line or act on a terminal, and writes the plain runs
 * between them whole; the two writers differ only in which bytes count as plain.
 */
#include "escaped_text.hpp"

#include <cstdio>

#include "escapes.hpp"

namespace daduzozi_cli {
namespace {

bool is_plain_text(unsigned char byte) { return byte >= 0x20 && byte != 0x7f && byte != '\\'; }

void write_escape(Output &out, unsigned char byte) {
    // The zeroed bytes end the string after a letter; byte 0x07 has no letter and becomes \x07.
    char escape[5] = {'\\', shared_escape_letter(byte)};
    if (escape[1] == 0)
        std::snprintf(escape + 1, sizeof escape - 1, "x%02x", byte);
    out.write(escape);
}

// Plain runs go out in one piece; inputs are mostly plain.
template <class IsPlain>
void write_escaped_where(Output &out, const char *text, size_t length, IsPlain is_plain) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    // For "a\nb" this writes "a", then "\n", then "b".
    size_t start = 0;
    for (size_t at = 0; at < length; ++at) {
        if (is_plain(bytes[at], at))
            continue;
        out.write(text + start, at - start);
        write_escape(out, bytes[at]);
        start = at + 1;
    }
    out.write(text + start, length - start);
}

} // namespace

void write_escaped(Output &out, const char *text, size_t length) {
    write_escaped_where(out, text, length,
                        [](unsigned char byte, size_t) { return is_plain_text(byte); });
}

void write_escaped_name(Output &out, const char *text, size_t length) {
    write_escaped_where(out, text, length, [](unsigned char byte, size_t at) {
        // Only a leading space is escaped; "=" has no shared letter, so it becomes \x3d.
        return is_plain_text(byte) && byte != '=' && !(at == 0 && byte == ' ');
    });
}

} // namespace daduzozi_cli
