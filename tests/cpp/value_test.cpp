// Typed values: a table per type with its boundaries, the error kinds and
// messages, and values read from records and nodes with and without a
// default.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tovik.hpp"

namespace {

using tovik::value_error_kind;
using namespace std::string_view_literals;

// A text and what it reads as: a value, or the error kind.
template <class T> struct Case {
    std::string_view text;
    std::optional<T> expected;
    // Default kind for a failing case that names none; it is compared only when expected is empty.
    value_error_kind error = value_error_kind::not_integer;
};

// Reads each text with tovik::value<T> and checks either the value or the error kind. An ASSERT
// that fails inside the loop returns from this function, so the cases after it in the list are not
// run.
template <class T> void expect_cases(std::initializer_list<Case<T>> cases) {
    for (const Case<T> &c : cases) {
        // One test runs many texts, so the trace names the text of any failing check.
        SCOPED_TRACE("text \"" + std::string(c.text) + "\"");
        tovik::result<T> read = tovik::value<T>(c.text);
        if (c.expected) {
            // The message is streamed only when the assertion fails, so it explains an unexpected
            // error.
            ASSERT_TRUE(read.ok()) << read.error().message;
            EXPECT_EQ(*c.expected, *read);
        } else {
            // Unary plus promotes bool, int8_t and uint8_t to int, so a narrow value that was read
            // wrongly prints as a number and not as a character.
            ASSERT_FALSE(read.ok()) << "read as " << +*read;
            EXPECT_EQ(c.error, read.error().kind) << read.error().message;
        }
    }
}

// Short aliases keep each table row on one line.
constexpr auto not_bool = value_error_kind::not_boolean;
constexpr auto not_int = value_error_kind::not_integer;
constexpr auto range = value_error_kind::out_of_range;
constexpr auto not_number = value_error_kind::not_number;

// Letter case is ignored only for the six words; 1 and 0 are the only digits accepted. Blanks,
// quotes, a leading zero, other numbers and a trailing NUL all give not_boolean. The sv literal
// keeps that NUL in the text, which a plain char pointer would drop.
TEST(TypedValue, BoolWordsInAnyCaseAndNothingElse) {
    expect_cases<bool>({
        {"true", true},
        {"TRUE", true},
        {"True", true},
        {"yes", true},
        {"YeS", true},
        {"on", true},
        {"ON", true},
        {"1", true},
        {"false", false},
        {"FALSE", false},
        {"no", false},
        {"No", false},
        {"off", false},
        {"OfF", false},
        {"0", false},
        {"", {}, not_bool},
        {"true ", {}, not_bool},
        {" true", {}, not_bool},
        {"t", {}, not_bool},
        {"y", {}, not_bool},
        {"truee", {}, not_bool},
        {"01", {}, not_bool},
        {"2", {}, not_bool},
        {"-1", {}, not_bool},
        {"enabled", {}, not_bool},
        {"of", {}, not_bool},
        {"\"true\"", {}, not_bool},
        {"true\0"sv, {}, not_bool},
    });
}

// The sign is read first, then an optional 0x or 0X, then at least one digit. The limit depends on
// the sign: -0x8000000000000000 reads as INT64_MIN, while 0x8000000000000000 is out_of_range. Too
// many digits give out_of_range, not not_integer.
TEST(TypedValue, SignedIntegersDecimalAndHexWithinRange) {
    expect_cases<std::int64_t>({
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-0x10", -16},
        {"+0x10", 16},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"0x7fffffffffffffff", INT64_MAX},
        {"-0x8000000000000000", INT64_MIN},
        {"9223372036854775808", {}, range},
        {"-9223372036854775809", {}, range},
        {"18446744073709551616", {}, range},
        {"-18446744073709551616", {}, range},
        {"0x8000000000000000", {}, range},
        {"99999999999999999999999999", {}, range},
        {"", {}, not_int},
        {"-", {}, not_int},
        {"+", {}, not_int},
        {"0x", {}, not_int},
        {"-0x", {}, not_int},
        {"0x-1", {}, not_int},
        {"0x+1", {}, not_int},
        {"--1", {}, not_int},
        {"+-1", {}, not_int},
        {"-+1", {}, not_int},
        {" 1", {}, not_int},
        {"1 ", {}, not_int},
        {"80x", {}, not_int},
        {"1.0", {}, not_int},
        {"1e3", {}, not_int},
        {"0b1", {}, not_int},
        {"0xg", {}, not_int},
        {"x10", {}, not_int},
        {"1_000", {}, not_int},
        {"1\0"sv, {}, not_int},
    });
}

// A minus sign on a nonzero unsigned value gives out_of_range instead of wrapping to a large
// value. -0 still reads as 0.
TEST(TypedValue, UnsignedIntegersNeverWrap) {
    expect_cases<std::uint64_t>({
        {"0", 0u},
        {"-0", 0u},
        {"18446744073709551615", UINT64_MAX},
        {"0xffffffffffffffff", UINT64_MAX},
        {"18446744073709551616", {}, range},
        {"0x10000000000000000", {}, range},
        {"-1", {}, range},
        {"-0x1", {}, range},
        {"-18446744073709551615", {}, range},
    });
}

// Bounds come from each target type, not from int64_t. For example, 128 fits int64_t but is
// out_of_range for int8_t, and 256 is out of range for uint8_t.
TEST(TypedValue, NarrowIntegerTypesKeepTheirOwnBounds) {
    expect_cases<std::int8_t>({
        {"127", std::int8_t{127}},
        {"-128", std::int8_t{-128}},
        {"128", {}, range},
        {"-129", {}, range},
        {"0x7f", std::int8_t{127}},
        {"-0x80", std::int8_t{-128}},
    });
    expect_cases<std::uint8_t>({
        {"255", std::uint8_t{255}},
        {"256", {}, range},
        {"-1", {}, range},
    });
    expect_cases<short>({
        {"-32768", std::numeric_limits<short>::min()},
        {"32768", {}, range},
    });
    expect_cases<unsigned>({{"4294967295", 4294967295u}, {"4294967296", {}, range}});
    expect_cases<int>({{"-2147483648", INT32_MIN}, {"2147483648", {}, range}});
    expect_cases<long>({{"-1", -1L}});
    expect_cases<unsigned long long>({{"0x1", 1ull}});
}

// A leading plus, a bare leading or trailing dot and exponents are accepted, but hex is not. Both
// overflow (1e309) and underflow to zero (1e-400) give out_of_range. The smallest denormal still
// reads.
TEST(TypedValue, DoublesAsFromCharsReadsThem) {
    expect_cases<double>({
        {"0", 0.0},
        {"-0", -0.0},
        {"1.5", 1.5},
        {"+1.5", 1.5},
        {"-2e3", -2000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1E2", 100.0},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"4.9e-324", std::numeric_limits<double>::denorm_min()},
        {"1e309", {}, range},
        {"-1e309", {}, range},
        {"1e-400", {}, range},
        {"", {}, not_number},
        {"+", {}, not_number},
        {"+-1", {}, not_number},
        {"++1", {}, not_number},
        {" 1", {}, not_number},
        {"1 ", {}, not_number},
        {"1,5", {}, not_number},
        {"0x10", {}, not_number},
        {"1e", {}, not_number},
        {"e1", {}, not_number},
        {"abc", {}, not_number},
    });
    // -0.0 compares equal to 0.0 in the table above, so its sign bit is checked here.
    EXPECT_TRUE(std::signbit(*tovik::value<double>("-0")));
    // Infinity words are read in either case.
    EXPECT_TRUE(std::isinf(*tovik::value<double>("inf")));
    EXPECT_TRUE(std::isinf(*tovik::value<double>("-INF")));
    // NaN never compares equal, so it cannot go in the table and is checked with isnan.
    EXPECT_TRUE(std::isnan(*tovik::value<double>("nan")));
}

// Each message quotes the text. Integer range messages add the target type's bounds, while the
// double range message names only the type.
TEST(TypedValue, MessagesQuoteTheTextAndSayWhatItIsNot) {
    struct {
        tovik::result<bool> bool_read;
        tovik::result<int> int_read;
        tovik::result<std::uint8_t> small_read;
        tovik::result<double> double_read;
    } reads{tovik::value<bool>("maybe"), tovik::value<int>("80x"), tovik::value<std::uint8_t>("-1"),
            tovik::value<double>("1e309")};
    EXPECT_EQ("\"maybe\" is not a boolean", reads.bool_read.error().message);
    EXPECT_EQ("\"80x\" is not an integer", reads.int_read.error().message);
    EXPECT_EQ("\"-1\" is out of range (0 to 255)", reads.small_read.error().message);
    EXPECT_EQ("\"1e309\" is out of range for a double", reads.double_read.error().message);
    // The bounds printed here are those of int64_t. One past INT64_MIN, written in hex, is
    // reported with them.
    EXPECT_EQ("\"-0x8000000000000001\" is out of range (-9223372036854775808 to "
              "9223372036854775807)",
              tovik::value<std::int64_t>("-0x8000000000000001").error().message);
}

// value accepts a record or a node found by dotted name, and applies the same text rules as above.
TEST(TypedValue, FromRecordsAndNodes) {
    tovik::context config;
    ASSERT_TRUE(config.parse("[net]\nport = 8080\nport = 9\nhost = \"a b\"\nbad = 80x\n"
                             "[net.tls]\non = yes\n"));
    // Of the two port records, this one holds 8080, the first in text order.
    tovik::record port = config.find_record("net.port");
    EXPECT_EQ(8080, *tovik::value<int>(port));
    // The quotes are not part of the value, so the view holds the inner text with its blank.
    EXPECT_EQ("a b", *tovik::value<std::string_view>(config.find("net.host")));
    EXPECT_TRUE(*tovik::value<bool>(config.find("net.tls.on")));

    // Each row keeps a read result with the kind and message it must carry. A section node gives
    // no_value, and a missing name gives not_found whether it is looked up as a node or as a
    // record.
    struct {
        tovik::result<int> read;
        value_error_kind kind;
        std::string message;
    } errors[] = {
        {tovik::value<int>(config.find("net.bad")), not_int, "\"80x\" is not an integer"},
        {tovik::value<int>(config.find("net.tls")), value_error_kind::no_value,
         "the name has no value"},
        {tovik::value<int>(config.find("net.none")), value_error_kind::not_found, "no such name"},
        {tovik::value<int>(config.find_record("net.none")), value_error_kind::not_found,
         "no such name"},
    };
    for (const auto &e : errors) {
        SCOPED_TRACE(e.message);
        // A result tests false when it holds an error.
        ASSERT_FALSE(e.read);
        EXPECT_EQ(e.kind, e.read.error().kind);
        EXPECT_EQ(e.message, e.read.error().message);
    }
}

// value_or gives the fallback on every error kind: a malformed value, a node without a value and a
// missing name. The result type follows the fallback, so 1 reads an int and 0.0 reads a double.
TEST(TypedValue, ValueOrFallsBackOnEveryError) {
    tovik::context config;
    ASSERT_TRUE(config.parse("[net]\nport = 8080\nbad = 80x\ntimeout = 2.5\n[net.tls]\nk = v\n"));
    EXPECT_EQ(8080, tovik::value_or(config.find("net.port"), 1));
    EXPECT_EQ(1, tovik::value_or(config.find("net.bad"), 1));
    EXPECT_EQ(1, tovik::value_or(config.find("net.tls"), 1));
    EXPECT_EQ(1, tovik::value_or(config.find("net.missing"), 1));
    EXPECT_EQ(2.5, tovik::value_or(config.find_record("net.timeout"), 0.0));
    EXPECT_EQ(true, tovik::value_or(config.find("net.missing"), true));
    // The explicit template argument makes the literal fallback a string_view rather than a char
    // pointer, so both the found value and the fallback compare as text.
    EXPECT_EQ("v", tovik::value_or<std::string_view>(config.find("net.tls.k"), "none"));
    EXPECT_EQ("none", tovik::value_or<std::string_view>(config.find("net.tls"), "none"));
}

} // namespace
