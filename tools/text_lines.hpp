// Lines of an input as the parser reads them, for the commands that look at
// a file's own bytes around its records (check, set, unset): lines end at
// LF, CR, or CR LF taken as one, and a leading byte order mark is passed
// over.
#pragma once

#include <cstddef>
#include <string_view>

namespace daduzozi_cli {

inline bool is_line_end(char byte) { return byte == '\n' || byte == '\r'; }

// The blanks that may stand inside a line.
inline bool is_inline_blank(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f';
}

// A comment marker, as the first text of a line or after a blank that ends a
// value.
inline bool starts_comment(char byte) { return byte == ';' || byte == '#'; }

// Where the text after a leading byte order mark begins: 3 or 0.
inline std::size_t byte_order_mark_end(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// The first line end at or after `at`, or the end of the text.
inline std::size_t line_end(std::string_view text, std::size_t at) {
    while (at < text.size() && !is_line_end(text[at]))
        ++at;
    return at;
}

// The start of the line after the line end at `at`, or the end of the text.
inline std::size_t next_line(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return text.size();
    bool cr_lf = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
    return at + (cr_lf ? 2 : 1);
}

} // namespace daduzozi_cli
