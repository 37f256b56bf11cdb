// tovik/value.hpp - typed values: a record's or node's text read as a bool,
// an integer or a double, without exceptions.
//
//     tovik::result<int> port = tovik::value<int>(config.find("net.port"));
//     if (!port)
//         report(port.error().message);      // "\"80x\" is not an integer"
//     bool verbose = tovik::value_or(config.find("log.verbose"), false);
//
// The words and forms read:
// - bool: true/false, yes/no, on/off, 1/0, in any case;
// - every integer type but the character types: an optional sign ("+" or
//   "-"), then decimal digits or "0x"/"0X" and hexadecimal digits. Leading
//   zeros are decimal, not octal. A number the type cannot hold is an error,
//   never wrapped: "-1" is out of range for an unsigned type ("-0" is 0);
// - double: an optional "+", then what std::from_chars reads in its general
//   format ("1.5", "-2e3", "inf", "nan"); a number beyond a double's range,
//   or too small to be told from 0, is an error;
// - std::string_view: the text itself.
// The whole text must be the value: no blank before or after it.
//
// An error tells what it is and the text in quotes; it names no place, since
// a record or node does not know where it was read. A caller that knows
// prefixes "FILE:LINE:COLUMN: " itself.
#ifndef TOVIK_VALUE_HPP
#define TOVIK_VALUE_HPP

#include <cassert>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "tovik/views.hpp"

namespace tovik {

enum class value_error_kind {
    not_found,    // an empty record or node: the lookup found nothing
    no_value,     // a node without value (a section, or a path to longer names)
    not_boolean,  // none of the words a bool is read from
    not_integer,  // not a whole number in decimal or hexadecimal
    not_number,   // not a number that std::from_chars reads
    out_of_range, // a number the type cannot hold
};

struct value_error {
    value_error_kind kind = value_error_kind::not_found;
    std::string message;
};

// The value or the error that stopped it. Asking an error for its value, or
// a value for its error, fails an assertion.
template <class T, class E = value_error> class result {
  public:
    result(T value) : value_(std::move(value)) {}
    result(E error) : error_(std::move(error)) {}

    explicit operator bool() const noexcept { return value_.has_value(); }
    bool ok() const noexcept { return value_.has_value(); }

    const T &value() const & {
        assert(ok());
        return *value_;
    }
    T &value() & {
        assert(ok());
        return *value_;
    }
    T &&value() && {
        assert(ok());
        return std::move(*value_);
    }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    const T *operator->() const { return &value(); }

    const E &error() const & {
        assert(!ok());
        return error_;
    }

  private:
    std::optional<T> value_;
    E error_{};
};

namespace detail {

template <class T>
inline constexpr bool is_character = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                     std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>
#if defined(__cpp_char8_t)
                                     || std::is_same_v<T, char8_t>
#endif
    ;

template <class T>
inline constexpr bool is_integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_character<T>;

inline value_error conversion_error(value_error_kind kind, std::string_view text,
                                    std::string_view what) {
    std::string message = "\"";
    message.append(text).append("\" ").append(what);
    return {kind, std::move(message)};
}

inline bool same_letters(std::string_view text, std::string_view lower_word) noexcept {
    if (text.size() != lower_word.size())
        return false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char byte = text[at];
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
        if (byte != lower_word[at])
            return false;
    }
    return true;
}

inline result<bool> to_bool(std::string_view text) {
    static constexpr std::string_view words[][2] = {
        {"true", "false"}, {"yes", "no"}, {"on", "off"}, {"1", "0"}};
    for (const auto &pair : words) {
        if (same_letters(text, pair[0]))
            return true;
        if (same_letters(text, pair[1]))
            return false;
    }
    return conversion_error(value_error_kind::not_boolean, text, "is not a boolean");
}

// A sign, then decimal or 0x-hexadecimal digits, read as a magnitude that
// std::from_chars bounds by the widest unsigned type.
struct integer_text {
    bool negative = false;
    unsigned long long magnitude = 0;
};

inline std::optional<std::errc> read_integer(std::string_view text, integer_text &read) noexcept {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        read.negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // from_chars itself takes a "-" for signed types only: here it is never
    // given one, nor a second sign.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-')
        return std::errc::invalid_argument;
    const char *end = digits.data() + digits.size();
    std::from_chars_result made = std::from_chars(digits.data(), end, read.magnitude, base);
    if (made.ec != std::errc())
        return made.ec;
    if (made.ptr != end)
        return std::errc::invalid_argument;
    return std::nullopt;
}

template <class T> std::string range_of() {
    return "(" + std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max()) + ")";
}

template <class T> result<T> to_integer(std::string_view text) {
    using wide = unsigned long long;
    integer_text read;
    if (std::optional<std::errc> failed = read_integer(text, read)) {
        if (*failed == std::errc::result_out_of_range)
            return conversion_error(value_error_kind::out_of_range, text,
                                    "is out of range " + range_of<T>());
        return conversion_error(value_error_kind::not_integer, text, "is not an integer");
    }
    const wide largest = static_cast<wide>(std::numeric_limits<T>::max());
    // The magnitude of the lowest value: 0 for unsigned types, max + 1 for
    // signed ones.
    const wide lowest = std::is_signed_v<T> ? largest + 1 : 0;
    if (read.magnitude > (read.negative ? lowest : largest))
        return conversion_error(value_error_kind::out_of_range, text,
                                "is out of range " + range_of<T>());
    if constexpr (std::is_signed_v<T>) {
        // -(magnitude) without passing through a value T cannot hold.
        if (read.negative && read.magnitude > 0)
            return static_cast<T>(-static_cast<T>(read.magnitude - 1) - 1);
    }
    return static_cast<T>(read.magnitude);
}

inline result<double> to_double(std::string_view text) {
    std::string_view number = text;
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        // from_chars takes a "-" of its own, but after a "+" it is a second sign.
        if (!number.empty() && number.front() == '-')
            return conversion_error(value_error_kind::not_number, text, "is not a number");
    }
    double read = 0;
    const char *end = number.data() + number.size();
    std::from_chars_result made = std::from_chars(number.data(), end, read);
    if (made.ec == std::errc::result_out_of_range && made.ptr == end)
        return conversion_error(value_error_kind::out_of_range, text,
                                "is out of range for a double");
    if (made.ec != std::errc() || made.ptr != end)
        return conversion_error(value_error_kind::not_number, text, "is not a number");
    return read;
}

} // namespace detail

// The value of `text` as a T: bool, an integer type, double or
// std::string_view (see the forms above).
template <class T> result<T> value(std::string_view text) {
    if constexpr (std::is_same_v<T, bool>)
        return detail::to_bool(text);
    else if constexpr (detail::is_integer<T>)
        return detail::to_integer<T>(text);
    else if constexpr (std::is_same_v<T, double>)
        return detail::to_double(text);
    else {
        static_assert(std::is_same_v<T, std::string_view>,
                      "tovik::value reads bool, integer types, double and std::string_view");
        return text;
    }
}

// The record's value as a T; not_found for an empty record.
template <class T> result<T> value(record from) {
    if (!from)
        return value_error{value_error_kind::not_found, "no such name"};
    return value<T>(from.value());
}

// The node's value as a T; not_found for an empty node, no_value for a node
// without value.
template <class T> result<T> value(node from) {
    if (!from)
        return value_error{value_error_kind::not_found, "no such name"};
    std::optional<std::string_view> text = from.value();
    if (!text)
        return value_error{value_error_kind::no_value, "the name has no value"};
    return value<T>(*text);
}

// The value as a T, or `fallback` whenever value<T> gives an error: no such
// name, no value, or a text that does not convert. Use value<T> to tell
// these apart.
template <class T, class From> T value_or(const From &from, T fallback) {
    result<T> read = value<T>(from);
    return read ? *std::move(read) : std::move(fallback);
}

} // namespace tovik

#endif
