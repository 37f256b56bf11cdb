// tovik/value_form.hpp - how a value is written so that it reads back whole.
//
// A value stands after "name = " either bare, up to the first blank, or in
// double quotes, up to the first quote that an even run of backslashes (or
// none) precedes; nothing is decoded in either form. Some values fit
// neither and cannot be written at all: one that holds such a quote, or
// ends in an odd run of backslashes, and also holds a blank or begins with
// a quote. Everything that writes a value (the edits of
// the command, `tovik::to_text`) asks here which form to use.
#ifndef TOVIK_VALUE_FORM_HPP
#define TOVIK_VALUE_FORM_HPP

#include <optional>
#include <string>
#include <string_view>

#include "tovik/text_rules.hpp"

namespace tovik::detail {

// True when `value` written bare reads back as itself: the value stops at
// its first blank, may not be empty (that line gives no record) and may not
// begin with a quote (that would open a quoted value).
inline bool reads_back_bare(std::string_view value) noexcept {
    if (value.empty() || value.front() == '"')
        return false;
    for (char byte : value)
        if (is_blank(byte))
            return false;
    return true;
}

// True when `value` written between double quotes reads back as itself: no
// quote inside closes it early, and the closing quote is not escaped. A
// quote closes when the run of backslashes before it is even; line ends
// inside the quotes are part of the value.
inline bool reads_back_quoted(std::string_view value) noexcept {
    std::size_t backslashes = 0;
    for (char byte : value) {
        if (byte == '"' && backslashes % 2 == 0)
            return false;
        backslashes = byte == '\\' ? backslashes + 1 : 0;
    }
    return backslashes % 2 == 0;
}

inline constexpr const char unwritable_value_reason[] =
    "the value cannot be written in this dialect: quoted it would end early, bare it would be cut";

// How `value` is written after "name = ": bare when it can be and quoted
// otherwise, or the other way round when `quoted_first` (a value that stood
// in quotes stays in quotes). Nothing when neither form reads back.
inline std::optional<std::string> written_value(std::string_view value, bool quoted_first) {
    bool bare = reads_back_bare(value);
    bool quoted = reads_back_quoted(value);
    if (bare && !(quoted_first && quoted))
        return std::string(value);
    if (quoted)
        return '"' + std::string(value) + '"';
    return std::nullopt;
}

} // namespace tovik::detail

#endif
