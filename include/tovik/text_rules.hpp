// tovik/text_rules.hpp - how the parser reads the bytes of a text, for every
// part of the layer (and of the command) that looks at a text around its
// records: where a line ends (LF, CR, or CR LF taken as one), where a byte
// order mark ends, how a name splits at dots, and which record gives the
// value the tree shows for a name.
#ifndef TOVIK_TEXT_RULES_HPP
#define TOVIK_TEXT_RULES_HPP

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tovik::detail {

inline bool is_line_end(char byte) noexcept { return byte == '\n' || byte == '\r'; }

// The blanks that may stand inside a line.
inline bool is_inline_blank(char byte) noexcept {
    return byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f';
}

inline bool is_blank(char byte) noexcept { return is_inline_blank(byte) || is_line_end(byte); }

// A comment marker, as the first text of a line or after a blank that ends a
// value.
inline bool starts_comment(char byte) noexcept { return byte == ';' || byte == '#'; }

// Where the text after a leading byte order mark begins: 3 or 0.
inline std::size_t byte_order_mark_end(std::string_view text) noexcept {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// The first line end at or after `at`, or the end of the text.
inline std::size_t line_end(std::string_view text, std::size_t at) noexcept {
    while (at < text.size() && !is_line_end(text[at]))
        ++at;
    return at;
}

// The start of the line after the line end at `at`, or the end of the text.
inline std::size_t next_line(std::string_view text, std::size_t at) noexcept {
    if (at >= text.size())
        return text.size();
    bool cr_lf = text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
    return at + (cr_lf ? 2 : 1);
}

// Where the line end that ends the line before `start`, the start of a
// line after the first, begins.
inline std::size_t line_end_before(std::string_view text, std::size_t start) noexcept {
    std::size_t end = start - 1;
    bool cr_lf = end > 0 && text[end] == '\n' && text[end - 1] == '\r';
    return cr_lf ? end - 1 : end;
}

// Calls visit(segment) for each non-empty segment of a dotted name, in
// order, until it returns false: the tree builder files names this way, so
// leading, trailing and doubled dots name nothing.
template <class Visit> void for_each_segment(std::string_view name, Visit visit) {
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t dot = std::min(name.find('.', start), name.size());
        if (dot > start && !visit(name.substr(start, dot - start)))
            return;
        start = dot + 1;
    }
}

inline std::vector<std::string_view> segments_of(std::string_view name) {
    std::vector<std::string_view> segments;
    for_each_segment(name, [&](std::string_view segment) {
        segments.push_back(segment);
        return true;
    });
    return segments;
}

// True when the record `name` can give the node it files at a value: a name
// that ends in a dot (or is empty) files a node without one, even where a
// value stands already.
inline bool gives_value(std::string_view name) noexcept {
    return !name.empty() && name.back() != '.';
}

// True when the segments of `name` are exactly those of `wanted` from
// `from` on: the record `name`, parsed under the node of wanted[0, from),
// files at the node of `wanted`.
inline bool files_at(std::string_view name, const std::vector<std::string_view> &wanted,
                     std::size_t from = 0) noexcept {
    std::size_t next = from;
    bool same = true;
    for_each_segment(name, [&](std::string_view segment) {
        same = next < wanted.size() && wanted[next] == segment;
        ++next;
        return same;
    });
    return same && next == wanted.size();
}

// Which record gives the value that the tree shows at the node of `wanted`,
// of `records` in list order (name_of(record) gives each one's name): the
// first that files there and gives a value, since a later one finds the
// value there; or, with `replace`, the last, since a later record of a
// shorter name would have released the node. `from` as for files_at.
// Nothing when none does; the tree then shows no value there.
template <class Records, class NameOf>
std::optional<std::size_t> shown_record(const Records &records, NameOf name_of,
                                        const std::vector<std::string_view> &wanted, bool replace,
                                        std::size_t from = 0) {
    std::optional<std::size_t> shown;
    std::size_t at = 0;
    for (const auto &record : records) {
        std::string_view name = name_of(record);
        if (gives_value(name) && files_at(name, wanted, from)) {
            shown = at;
            if (!replace)
                break;
        }
        ++at;
    }
    return shown;
}

} // namespace tovik::detail

#endif // TOVIK_TEXT_RULES_HPP
