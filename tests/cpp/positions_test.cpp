// Record positions: where each record of a parse call came from, as bytes
// and as lines and columns, against texts whose places are known, against
// the records' own texts on the generated corpora, and under refusals.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corpus.hpp"
#include "cpp_support.hpp"
#include "source_checks.hpp"
#include "tovik.hpp"

namespace {

using namespace std::string_view_literals;
using tovik_test::place_of;
using tovik_test::source_mismatch;
using tovik_test::TrackingAllocator;

// One record's source in a short form: "name key@L:C value@L:C[q] end@N"
// with "section@L:C" when it has a section.
std::string described(const tovik::record_source &s) {
    // Starts with the record's name; the section part is written only when section_len is nonzero,
    // so records outside a section leave it out.
    std::string out(s.record.name());
    if (s.section_len != 0)
        out += " section@" + place_of(s.section);
    out += " key@" + place_of(s.key) + " value@" + place_of(s.value);
    // A trailing "q" right after the value's place marks a quoted value, as in "value@3:11q".
    if (s.quoted)
        out += "q";
    // value_end is a byte offset one past the value's last byte, not a line and column: for
    // "[net]\nport = 80\n" the value "80" covers bytes 13 and 14, so end@15.
    return out + " end@" + std::to_string(s.value_end);
}

std::vector<std::string> described(const tovik::positions &where) {
    std::vector<std::string> out;
    for (const tovik::record_source &s : where)
        out.push_back(described(s));
    return out;
}

// sources lists the expected described forms in record order.
struct PlacesCase {
    const char *what;
    std::string_view text;
    std::vector<std::string> sources;
};

// A quoted value's place is its first byte inside the quotes. In "  host = \"a b\"" the quote is
// in column 10, so the value is at 3:11. Its end is 29, the offset of the closing quote.
const PlacesCase places_cases[] = {
    {"sections, bare and quoted values",
     "[net]\nport = 80\n  host = \"a b\" ; note\n"sv,
     {"net.port section@1:2 key@2:1 value@2:8 end@15",
      "net.host section@1:2 key@3:3 value@3:11q end@29"}},
    {"LF, CR and CR LF each end one line",
     "a=1\r\nb=2\rc=3\nd=4\n"sv,
     {"a key@1:1 value@1:3 end@3", "b key@2:1 value@2:3 end@8", "c key@3:1 value@3:3 end@12",
      "d key@4:1 value@4:3 end@16"}},
    {"a quoted value spanning lines moves the next record down",
     "a = \"x\ny\r\nz\"\nb = 2\n"sv,
     {"a key@1:1 value@1:6q end@11", "b key@4:1 value@4:5 end@18"}},
    {"a last bare value ends at the end of the text",
     "[s]\nk = v"sv,
     {"s.k section@1:2 key@2:1 value@2:5 end@9"}},
    {"a byte order mark is not a column of line 1",
     "\xEF\xBB\xBFk = v\n"sv,
     {"k key@1:1 value@1:5 end@8"}},
    {"a key whose \"=\" is on a later line",
     "pytest\ncoverage\nx = 1\n"sv,
     {"pytest key@1:1 value@3:5 end@21"}},
    {"an empty header ends the section",
     "[a]\nk=1\n[]\nk=2\n[ b ]\nk=3\n"sv,
     {"a.k section@1:2 key@2:1 value@2:3 end@7", "k key@4:1 value@4:3 end@14",
      "b.k section@5:3 key@6:1 value@6:3 end@24"}},
    {"a line with no record leaves no source", "k =\n; c\n[s]\n"sv, {}},
};

class RecordPositions : public tovik_test::TrackedContextTest {};

TEST_F(RecordPositions, GivePlacesOfKeysValuesAndSections) {
    for (const PlacesCase &c : places_cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh context drawing on the fixture's heap, so the sources of one case
        // cannot carry into the next.
        tovik::context config = tovik_test::tracked_context(heap);
        tovik::positions where;
        // Passing where asks parse to fill it with one source per record made.
        ASSERT_TRUE(config.parse(c.text, where));
        EXPECT_EQ(c.sources, described(where));
    }
}

TEST_F(RecordPositions, MatchTheRecordsOfEveryCorpus) {
    for (const char *name : {"typical", "deep", "small"}) {
        SCOPED_TRACE(name);
        std::string text = daduzozi_corpus::make_corpus(name);
        tovik::context config = tovik_test::tracked_context(heap);
        tovik::positions where;
        ASSERT_TRUE(config.parse(text, where));
        // An empty string from source_mismatch means each record's source agrees with the record
        // and with the text.
        EXPECT_EQ("", source_mismatch(text, config, where));
    }
}

// One positions object is passed to both calls. It ends with only the record of the second call,
// and its places count from the start of that call's text.
TEST_F(RecordPositions, CoverOnlyTheRecordsOfTheirOwnCall) {
    tovik::positions where;
    ASSERT_TRUE(ctx.parse("a = 1\nb = 2\n", where));
    ASSERT_TRUE(ctx.parse("[s]\nc = 3\n", where, {}, tovik::replace));
    EXPECT_EQ(std::vector<std::string>{"s.c section@1:2 key@2:1 value@2:5 end@9"},
              described(where));
}

// Noting must neither ask for a block of its own nor change the requests
// the library makes, and a refused block leaves the sources of the records
// made before it.
TEST_F(RecordPositions, ChangeNoRequestAndSurviveEveryRefusal) {
    const std::string_view text = "[net]\nport = 80\nhost = h\n[db]\nname = x\n";
    // The baseline parse takes no positions and has its own heap, which records the request
    // sequence to compare against.
    TrackingAllocator plain_heap;
    {
        tovik::context plain = tovik_test::tracked_context(plain_heap);
        ASSERT_TRUE(plain.parse(text));
    }
    tovik::positions where;
    ASSERT_TRUE(ctx.parse(text, where));
    // Equal request sequences show that noting took no block of its own and changed no request.
    EXPECT_EQ(plain_heap.requests, heap.requests);
    EXPECT_EQ(3u, where.size());

    // Each request number in turn, from 1 to the baseline count, is refused once, so every
    // allocation the parse makes is made to fail.
    for (std::size_t refused = 1; refused <= plain_heap.requests.size(); ++refused) {
        SCOPED_TRACE(refused);
        TrackingAllocator refusing;
        refusing.refuse_request(refused);
        tovik::context config = tovik_test::tracked_context(refusing);
        tovik::positions cut;
        // Each refusal must be reported as out_of_memory, not as success or another error.
        EXPECT_EQ(tovik::parse_status::out_of_memory, config.parse(text, cut));
        // After the refusal, cut must still match the records that the parse made.
        EXPECT_EQ("", source_mismatch(text, config, cut));
    }
}

} // namespace
