// The line scanner: which bytes become records, with which names and values,
// and the state the scanner is left in when the buffer runs out.
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tracking_allocator.hpp"

namespace {

using namespace std::string_literals;
using tovik_test::ContextTest;
using tovik_test::escaped;
using tovik_test::Records;

// Parses `len` bytes from a heap block of exactly that size, so that a read
// at or past the end is a heap overflow under AddressSanitizer.
int parse_exact_copy(tovik_ctx &ctx, const char *data, size_t len) {
    std::unique_ptr<char[]> copy(new char[len]);
    if (len != 0)
        std::memcpy(copy.get(), data, len);
    return tovik_parse_data(&ctx, nullptr, copy.get(), len);
}

struct ScanCase {
    const char *label;
    std::string text;
    Records records;
    int32_t state;
};

std::ostream &operator<<(std::ostream &os, const ScanCase &c) {
    return os << c.label << ": \"" << escaped(c.text) << '"';
}

class ScanTest : public ContextTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanTest, MakesTheRecordsAndStopsInTheState) {
    const ScanCase &c = GetParam();
    ASSERT_EQ(0, parse_exact_copy(ctx, c.text.data(), c.text.size()));
    EXPECT_EQ(c.records, records());
    EXPECT_EQ(c.state, ctx.state);
}

const std::vector<ScanCase> kScanCases = {
    // Bare values. One that runs into the end of the buffer ends there, as if
    // a blank followed it.
    {"BareValueAtEnd", "a=1", {{"a", "1"}}, TOVIK_STATE_EMIT},
    {"BareValueThenBlankAtEnd", "a=1 ", {{"a", "1"}}, TOVIK_STATE_EMIT},
    {"BareValueThenWordAtEnd", "k = hello world", {{"k", "hello"}}, TOVIK_STATE_EMIT},
    {"BareValueEndsAtBlank", "k = hello world\n", {{"k", "hello"}}, TOVIK_STATE_LINE_START},
    {"MarkerInsideBareValue", "k = v;c\n", {{"k", "v;c"}}, TOVIK_STATE_LINE_START},
    {"MarkerAfterBareValue", "k = v ;c\n", {{"k", "v"}}, TOVIK_STATE_LINE_START},
    {"MarkerStartsBareValue", "k = ;c\n", {{"k", ";c"}}, TOVIK_STATE_LINE_START},
    {"VerticalTabEndsBareValue", "k=ab\vcd\n", {{"k", "ab"}}, TOVIK_STATE_LINE_START},
    {"FormFeedBeforeValueSkipped", "k=\fv\n", {{"k", "v"}}, TOVIK_STATE_LINE_START},
    {"ControlByteInKeyAndValue",
     "\x01k\x01=\x01v\x01\n",
     {{"\x01k\x01", "\x01v\x01"}},
     TOVIK_STATE_LINE_START},
    {"NulInsideValue", "k=a\0b\n"s, {{"k", "a\0b"s}}, TOVIK_STATE_LINE_START},
    {"NulInsideKey", "k\0y=v\n"s, {{"k\0y"s, "v"}}, TOVIK_STATE_LINE_START},
    {"HighBytesAreText", "\xff\x80=\xfe\x7f\n", {{"\xff\x80", "\xfe\x7f"}}, TOVIK_STATE_LINE_START},

    // Quoted values.
    {"QuotedValueAtEnd", "a=\"x\"", {{"a", "x"}}, TOVIK_STATE_EMIT},
    {"EmptyQuotedValue", "k=\"\"\n", {{"k", ""}}, TOVIK_STATE_LINE_START},
    {"QuotedValueSpansLines", "k = \"one\ntwo\"\n", {{"k", "one\ntwo"}}, TOVIK_STATE_LINE_START},
    {"QuotedValueKeepsCr", "k=\"a\rb\"\r", {{"k", "a\rb"}}, TOVIK_STATE_LINE_START},
    {"QuotedValueKeepsBlanks", "k= \" a b \" tail\n", {{"k", " a b "}}, TOVIK_STATE_LINE_START},
    {"EscapedQuoteKept", "k = \"a\\\"b\" tail\n", {{"k", "a\\\"b"}}, TOVIK_STATE_LINE_START},
    // Runs of 0 to 4 backslashes before a quote: an even run closes the value.
    {"NoBackslashBeforeQuote", "k=\"a\"b\"\n", {{"k", "a"}}, TOVIK_STATE_LINE_START},
    {"OneBackslashBeforeQuote", "k=\"a\\\"b\"\n", {{"k", "a\\\"b"}}, TOVIK_STATE_LINE_START},
    {"TwoBackslashesBeforeQuote", "k=\"a\\\\\"x\n", {{"k", "a\\\\"}}, TOVIK_STATE_LINE_START},
    {"ThreeBackslashesBeforeQuote",
     "k=\"a\\\\\\\"b\"\n",
     {{"k", "a\\\\\\\"b"}},
     TOVIK_STATE_LINE_START},
    {"FourBackslashesBeforeQuote",
     "k=\"a\\\\\\\\\"b\"\n",
     {{"k", "a\\\\\\\\"}},
     TOVIK_STATE_LINE_START},
    {"BackslashFirstInValue", "k=\"\\\"x\"\n", {{"k", "\\\"x"}}, TOVIK_STATE_LINE_START},
    {"BackslashNotBeforeQuote", "k=\"a\\b\"\n", {{"k", "a\\b"}}, TOVIK_STATE_LINE_START},
    {"UnclosedQuotedValue", "a=\"x", {}, TOVIK_STATE_QUOTED_VALUE},
    {"LoneOpeningQuote", "a=\"", {}, TOVIK_STATE_QUOTED_VALUE},
    {"EscapedQuoteAtEnd", "a=\"x\\\"", {}, TOVIK_STATE_QUOTED_VALUE},

    // Keys, and the search for "=".
    {"EqualsOnLaterLine", "key\nother=value\n", {{"key", "value"}}, TOVIK_STATE_LINE_START},
    {"EqualsPastCommentLine", "key\n; note\nother = v\n", {{"key", "v"}}, TOVIK_STATE_LINE_START},
    {"EqualsInsideCommentLine", "key\n#a=b\n", {{"key", "b"}}, TOVIK_STATE_LINE_START},
    {"EmptyKey", "=v\n", {{"", "v"}}, TOVIK_STATE_LINE_START},
    {"BracketStartsNoKey", "]x=1\n", {{"", "1"}}, TOVIK_STATE_LINE_START},
    {"ApostropheEndsKey", "it's = x\n", {{"it", "x"}}, TOVIK_STATE_LINE_START},
    {"BracketEndsKey", "a]b = 1\n", {{"a", "1"}}, TOVIK_STATE_LINE_START},
    {"QuoteEndsKey", "a\"b=1\n", {{"a", "1"}}, TOVIK_STATE_LINE_START},
    {"BlanksAroundKeyAndValue", "\t k\t=\tv\r\n", {{"k", "v"}}, TOVIK_STATE_LINE_START},
    {"NoValueBeforeLineEnd", "k =\nz=1\n", {{"z", "1"}}, TOVIK_STATE_LINE_START},
    {"OnlyBlanksBeforeLineEnd", "k = \n", {}, TOVIK_STATE_LINE_START},
    {"KeyAtEnd", "key", {}, TOVIK_STATE_KEY},
    {"KeyAfterRecordAtEnd", "a=1\nbc", {{"a", "1"}}, TOVIK_STATE_KEY},
    {"KeyThenBlankAtEnd", "key ", {}, TOVIK_STATE_SEEK_EQUALS},
    {"KeyThenLineEndAtEnd", "key\n", {}, TOVIK_STATE_SEEK_EQUALS},
    {"KeyThenMoreLinesAtEnd", "key\nmore words\n;c\n", {}, TOVIK_STATE_SEEK_EQUALS},
    {"ApostropheKeyAtEnd", "it's", {}, TOVIK_STATE_SEEK_EQUALS},
    {"EqualsAtEnd", "k=", {}, TOVIK_STATE_VALUE_START},
    {"EqualsThenBlanksAtEnd", "k = \t\f", {}, TOVIK_STATE_VALUE_START},
    {"EqualsOnLaterLineAtEnd", "k\n=", {}, TOVIK_STATE_VALUE_START},

    // Comments, blank lines and line ends.
    {"Empty", "", {}, TOVIK_STATE_LINE_START},
    {"OnlyBlanks", "\n\r\n \t\v\f", {}, TOVIK_STATE_LINE_START},
    {"CommentLinesSkipped", "#c=1\n;d=2\nk=v #c\n", {{"k", "v"}}, TOVIK_STATE_LINE_START},
    {"IndentedComment", "  ; a=1\nk=v\n", {{"k", "v"}}, TOVIK_STATE_LINE_START},
    {"CommentAtEnd", "a=1\n# note", {{"a", "1"}}, TOVIK_STATE_COMMENT},
    {"LoneMarkerAtEnd", "k=v\n;", {{"k", "v"}}, TOVIK_STATE_COMMENT},
    {"CrLineEnds", "a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}, TOVIK_STATE_LINE_START},
    {"CrLfLineEnds", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}, TOVIK_STATE_LINE_START},
    {"RepeatedKeysKept", "k=1\nk=2\n", {{"k", "1"}, {"k", "2"}}, TOVIK_STATE_LINE_START},

    // Section headers.
    {"EmptyHeader", "[]\nk=v\n", {{"k", "v"}}, TOVIK_STATE_LINE_START},
    {"DottedHeader", "[a.b]\nk=v\n", {{"a.b.k", "v"}}, TOVIK_STATE_LINE_START},
    {"HeaderNameEndsAtEquals", "[a=b] junk\nk=v\n", {{"a.k", "v"}}, TOVIK_STATE_LINE_START},
    {"HeaderNameEndsAtQuote", "[a\"b]\nk=v\n", {{"a.k", "v"}}, TOVIK_STATE_LINE_START},
    {"HeaderNameEndsAtApostrophe", "[it's]\nk=v\n", {{"it.k", "v"}}, TOVIK_STATE_LINE_START},
    {"HeaderNameEndsAtBracket", "[a[b]\nk=v\n", {{"a.k", "v"}}, TOVIK_STATE_LINE_START},
    {"HeaderSkipCrossesLines", "[abc\nk=v\n]\nz=1\n", {{"abc.z", "1"}}, TOVIK_STATE_LINE_START},
    {"HeaderSkipCrossesCrLines", "[abc\rk=v\r]\rz=1\r", {{"abc.z", "1"}}, TOVIK_STATE_LINE_START},
    {"SectionsChange",
     "[s]\nk=v\n[t]\nk=w\n",
     {{"s.k", "v"}, {"t.k", "w"}},
     TOVIK_STATE_LINE_START},
    {"EmptyHeaderClears",
     "[s]\na=1\n[]\nb=2\n",
     {{"s.a", "1"}, {"b", "2"}},
     TOVIK_STATE_LINE_START},
    // Blanks between the brackets: trimmed around the name, kept inside it.
    {"BlanksAroundHeaderName",
     "[ net ]\nport = 80\n",
     {{"net.port", "80"}},
     TOVIK_STATE_LINE_START},
    {"BlankInsideHeaderName",
     "[Desktop Entry]\nName=x\n",
     {{"Desktop Entry.Name", "x"}},
     TOVIK_STATE_LINE_START},
    {"BlankOnlyHeaderClears",
     "[s]\na=1\n[ ]\nb=2\n",
     {{"s.a", "1"}, {"b", "2"}},
     TOVIK_STATE_LINE_START},
    {"BlankHeaderNameEndsAtEquals", "[a b = c]\nk=v\n", {{"a b.k", "v"}}, TOVIK_STATE_LINE_START},
    {"TabVtFfTrimmed", "[\t\v\f n\tt \f\v\t]\nk=v\n", {{"n\tt.k", "v"}}, TOVIK_STATE_LINE_START},
    {"BlankHeaderNameEndsAtLineEnd",
     "[ ab c \nk=v\n]\nz=1\n",
     {{"ab c.z", "1"}},
     TOVIK_STATE_LINE_START},
    {"BlanksThenLineEndClears", "[s]\n[  \nk=v\n]\nz=1\n", {{"z", "1"}}, TOVIK_STATE_LINE_START},
    {"BlanksThenEqualsClears", "[s]\n[ =x]\nk=v\n", {{"k", "v"}}, TOVIK_STATE_LINE_START},
    {"LoneBracketAtEnd", "[", {}, TOVIK_STATE_SECTION_NAME},
    {"HeaderNameAtEnd", "k=v\n[abc", {{"k", "v"}}, TOVIK_STATE_SECTION_NAME},
    {"HeaderBlanksAtEnd", "[ \t", {}, TOVIK_STATE_SECTION_NAME},
    {"HeaderBlankNameAtEnd", "[ ab c", {}, TOVIK_STATE_SECTION_NAME},
    {"HeaderClosedAtEnd", "[abc]", {}, TOVIK_STATE_SECTION_END},
    {"HeaderJunkAtEnd", "[abc] junk", {}, TOVIK_STATE_SECTION_END},
    {"HeaderWithoutCloseAtEnd", "[abc\nk=v\n", {}, TOVIK_STATE_SECTION_END},

    // A UTF-8 byte order mark is passed over only once and only as the first
    // three bytes; partial or elsewhere, its bytes are text.
    {"ByteOrderMarkBeforeHeader", "\xEF\xBB\xBF[s]\nk=v\n", {{"s.k", "v"}}, TOVIK_STATE_LINE_START},
    {"ByteOrderMarkBeforeKey",
     "\xEF\xBB\xBF"
     "k=v\n",
     {{"k", "v"}},
     TOVIK_STATE_LINE_START},
    {"ByteOrderMarkAlone", "\xEF\xBB\xBF", {}, TOVIK_STATE_LINE_START},
    {"PartialByteOrderMark", "\xEF\xBB[s]\nk=v\n", {{"\xEF\xBB", "v"}}, TOVIK_STATE_LINE_START},
    {"PartialByteOrderMarkAlone", "\xEF\xBB", {}, TOVIK_STATE_KEY},
    {"ByteOrderMarkNotAtStart",
     "\n\xEF\xBB\xBF[s]\nk=v\n",
     {{"\xEF\xBB\xBF", "v"}},
     TOVIK_STATE_LINE_START},
    {"ByteOrderMarkAfterBlank",
     " \xEF\xBB\xBF"
     "k=v\n",
     {{"\xEF\xBB\xBF"
       "k",
       "v"}},
     TOVIK_STATE_LINE_START},
    {"ByteOrderMarkTwice",
     "\xEF\xBB\xBF\xEF\xBB\xBF"
     "k=v\n",
     {{"\xEF\xBB\xBF"
       "k",
       "v"}},
     TOVIK_STATE_LINE_START},
};

INSTANTIATE_TEST_SUITE_P(Buffers, ScanTest, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase> &info) {
                             return std::string(info.param.label);
                         });

// A bare value cut by the end of the buffer whose record is refused leaves
// the same state as a recorded one, and nothing is made.
TEST_F(ContextTest, RefusedLastLineRecordLeavesEmitState) {
    heap.refuse_from(1);
    ASSERT_EQ(0, parse("a=1"));
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(TOVIK_STATE_EMIT, ctx.state);
    EXPECT_EQ(1u, heap.requests.size()) << "the record was never requested";
}

// The buffer is the first `len` bytes of a longer text whose next bytes would
// change the result if they were read.
struct PrefixCase {
    const char *label;
    const char *text;
    size_t len;
    Records records;
    int32_t state;
};

std::ostream &operator<<(std::ostream &os, const PrefixCase &c) {
    return os << c.label << ": " << c.len << " bytes of \"" << escaped(c.text) << '"';
}

class PrefixTest : public ContextTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixTest, ReadsNothingPastTheLength) {
    const PrefixCase &c = GetParam();
    ASSERT_LT(c.len, std::strlen(c.text));

    // In place, with the rest of the text right behind the buffer.
    ASSERT_EQ(0, tovik_parse_data(&ctx, nullptr, c.text, c.len));
    EXPECT_EQ(c.records, records());
    EXPECT_EQ(c.state, ctx.state);
    ASSERT_EQ(0, tovik_deinit(&ctx));

    // From a block of exactly the buffer's size.
    ASSERT_EQ(0, parse_exact_copy(ctx, c.text, c.len));
    EXPECT_EQ(c.records, records());
    EXPECT_EQ(c.state, ctx.state);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, PrefixTest,
    ::testing::Values(
        PrefixCase{"InsideBareValue", "a=12 b", 3, {{"a", "1"}}, TOVIK_STATE_EMIT},
        PrefixCase{"BeforeValue", "a=1 b", 2, {}, TOVIK_STATE_VALUE_START},
        PrefixCase{"BeforeEquals", "key=1\n", 3, {}, TOVIK_STATE_KEY},
        PrefixCase{"BeforeClosingQuote", "k=\"x\"\n", 4, {}, TOVIK_STATE_QUOTED_VALUE},
        PrefixCase{"AfterBackslash", "k=\"x\\\"\"\n", 5, {}, TOVIK_STATE_QUOTED_VALUE},
        PrefixCase{"BeforeHeaderClose", "[net]\nk=v\n", 4, {}, TOVIK_STATE_SECTION_NAME},
        PrefixCase{"InsideComment", "k=v\n# c\nz=1\n", 6, {{"k", "v"}}, TOVIK_STATE_COMMENT},
        PrefixCase{"EmptyPrefix", "a=1\n", 0, {}, TOVIK_STATE_LINE_START}),
    [](const ::testing::TestParamInfo<PrefixCase> &info) { return std::string(info.param.label); });

// Wider loads (sixteen bytes of text, the last eight bytes of a name) land at
// whatever address the caller's buffer and the names inside blocks have. The
// text is placed at each offset of a 16-aligned buffer, behind a section name
// one byte longer each time, which moves the keys inside the record blocks.
// Under UndefinedBehaviorSanitizer a load that assumed alignment would stop;
// on CPUs that trap such loads, so would the program.
TEST_F(ContextTest, SameResultAtEveryAlignment) {
    alignas(16) char storage[256];
    for (size_t offset = 0; offset != 16; ++offset) {
        const std::string section(1 + offset, 's');
        const std::string text = "[" + section + "]\n" +
                                 "option_number_one = \"quoted, and longer than sixteen\"\n" +
                                 "option_number_two = bare_and_longer_than_sixteen_bytes\n" +
                                 "                          ; after a long run of blanks\n" +
                                 "option_number_one = repeated_and_kept_only_as_a_record\n";
        SCOPED_TRACE("offset " + std::to_string(offset));
        ASSERT_LE(offset + text.size(), sizeof storage);
        std::memcpy(storage + offset, text.data(), text.size());
        ASSERT_EQ(0, tovik_parse_data(&ctx, nullptr, storage + offset, text.size()));
        const std::string prefix = section + ".";
        EXPECT_EQ((Records{{prefix + "option_number_one", "quoted, and longer than sixteen"},
                           {prefix + "option_number_two", "bare_and_longer_than_sixteen_bytes"},
                           {prefix + "option_number_one", "repeated_and_kept_only_as_a_record"}}),
                  records());
        EXPECT_EQ(section + "{option_number_one=quoted, and longer than sixteen "
                            "option_number_two=bare_and_longer_than_sixteen_bytes}",
                  tree());
        ASSERT_EQ(0, tovik_deinit(&ctx));
    }
}

} // namespace
