// tovik::document: a text and its reading kept together through edits. The
// edits are judged here by their outcome on whole texts (the exact new
// bytes, or the refusal's place, kind and reason) and by the document's
// reading afterwards, which must be that of a fresh parse of its new text.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tovik.hpp"

namespace {

using namespace std::string_view_literals;

// A finding in a short form: "LINE:COLUMN severity kind".
std::vector<std::string> described(const std::vector<tovik::finding> &findings) {
    // Any severity other than note prints as "warning", so this short form tells notes from
    // everything else, along with the place and the kind.
    std::vector<std::string> out;
    for (const tovik::finding &f : findings)
        out.push_back(std::to_string(f.line) + ":" + std::to_string(f.column) +
                      (f.severity == tovik::severity::note ? " note " : " warning ") + f.kind);
    return out;
}

// Name and value pairs in the context's record order, so comparing two of these checks order and
// duplicates, not just which names exist.
std::vector<std::pair<std::string, std::string>> records_of(const tovik::context &config) {
    std::vector<std::pair<std::string, std::string>> out;
    for (tovik::record r : config.records())
        out.emplace_back(r.name(), r.value());
    return out;
}

// The document reads its current text exactly as a fresh parse of it would:
// records, their places, and findings.
void expect_reads_its_text(const tovik::document &doc, const tovik::document_options &options) {
    // Only the replace choice is carried into the fresh parse, since it decides which of two
    // records of one name is the shown one.
    tovik::context fresh;
    tovik::positions where;
    std::uint32_t flags = options.replace ? tovik::replace : 0;
    // ASSERT returns from this void helper, so the checks below never run on a text that no longer
    // parses.
    ASSERT_TRUE(fresh.parse(doc.text(), where, {}, flags));
    EXPECT_EQ(records_of(doc.context()), records_of(fresh));
    // Sizes must agree before the loop, which indexes both lists by the same position.
    ASSERT_EQ(doc.positions().size(), where.size());
    for (std::size_t at = 0; at < where.size(); ++at) {
        // Byte offsets are compared rather than line and column, so a shift of even one byte on a
        // line is caught.
        EXPECT_EQ(doc.positions()[at].key.offset, where[at].key.offset);
        EXPECT_EQ(doc.positions()[at].value.offset, where[at].value.offset);
    }
    // Findings are recomputed from the fresh reading and its positions with the same flags, then
    // compared in the short form.
    EXPECT_EQ(described(doc.findings()),
              described(tovik::find_findings(doc.text(), fresh, where, flags)));
}

TEST(Document, ReadsRecordsPlacesAndFindings) {
    tovik::document doc("; top\r\n[net]\r\nport = 80 ; the port\r\nport = 81\r\nhost = 'x'\r\n"
                        "[net\r\nkey value\r\n");
    EXPECT_EQ(doc.find("net.port").value(), "80"sv);
    EXPECT_EQ(doc.find_record("net.host").value(), "'x'"sv);
    ASSERT_EQ(doc.positions().size(), 3u);
    const tovik::record_source &second = doc.positions()[1];
    EXPECT_EQ(second.record.value(), "81"sv);
    EXPECT_EQ(second.key.line, 4u);
    EXPECT_EQ(second.key.column, 1u);
    EXPECT_EQ(second.value.column, 8u);
    std::vector<tovik::finding> found = doc.findings();
    EXPECT_EQ(described(found),
              (std::vector<std::string>{"4:1 note hidden-record", "5:8 warning single-quoted-value",
                                        "6:1 warning unclosed-header"}));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].message,
              "single quotes do not quote: the value is \"'x'\", quotes included");
    EXPECT_STREQ(found[1].hint, "use double quotes");
    EXPECT_EQ(found[1].offset, doc.text().find("'x'"));
}

// Each edit on the text it is given: the new bytes, layout, comments and
// line ends kept.
struct EditCase {
    // The description PrintTo shows for the case.
    const char *what;
    std::string_view text;
    const char *op; // "set", "unset" or "unset_all"
    std::string_view name;
    std::string_view value;
    // The whole text expected after the edit, compared byte for byte.
    std::string_view expected;
};

// New names go where their section's keys are, written in the spacing around them: "c.e.f" with no
// [c.e] section adds a "[c.e]" header after a blank line, as [a] and [b] are separated, while
// "b.c.d" inside an existing [b] becomes the dotted key "c.d".
const EditCase kEdits[] = {
    {"a value in place, its comment kept", "[net]\nport = 80 ; the port\n", "set", "net.port", "90",
     "[net]\nport = 90 ; the port\n"},
    {"a value that needs quotes", "[net]\nhost = a\n", "set", "net.host", "a b",
     "[net]\nhost = \"a b\"\n"},
    {"a quoted value stays quoted", "k = \"a\"\n", "set", "k", "b", "k = \"b\"\n"},
    {"a new key after the section's last record, in the file's line ends",
     "[net]\r\nport = 80\r\n\r\n[db]\r\nname = x\r\n", "set", "net.host", "h",
     "[net]\r\nport = 80\r\nhost = h\r\n\r\n[db]\r\nname = x\r\n"},
    {"a new key written tight where the section's keys are", "[a]\nx=1\n", "set", "a.y", "2",
     "[a]\nx=1\ny=2\n"},
    {"a new section, apart like the others", "[a]\nx = 1\n\n[b]\ny = 2\n", "set", "c.e.f", "3",
     "[a]\nx = 1\n\n[b]\ny = 2\n\n[c.e]\nf = 3\n"},
    {"a dotted key inside the section that takes it", "[b]\ny = 2\n", "set", "b.c.d", "3",
     "[b]\ny = 2\nc.d = 3\n"},
    {"a key after a byte order mark", "\xEF\xBB\xBFk = 1\n", "set", "j", "2",
     "\xEF\xBB\xBFk = 1\nj = 2\n"},
    {"the shown record removed, with its line", "[a]\nx = 1\ny = 2\n", "unset", "a.x", "",
     "[a]\ny = 2\n"},
    {"every record of a name removed", "k = 1\nj = 0\nk = 2\n", "unset_all", "k", "", "j = 0\n"},
    {"a value set to what it was", "k = 1\n", "set", "k", "1", "k = 1\n"},
};

// gtest finds this PrintTo by argument lookup, so a failing case is shown by its description
// rather than as raw bytes.
void PrintTo(const EditCase &c, std::ostream *os) { *os << c.what; }

class DocumentEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(DocumentEdit, GivesTheNewTextAndReadsIt) {
    const EditCase &c = GetParam();
    tovik::document doc(c.text);
    std::string op = c.op;
    // Any op other than "set" or "unset" is taken as unset_all.
    tovik::edit_result result = op == "set"     ? doc.set(c.name, c.value)
                                : op == "unset" ? doc.unset(c.name)
                                                : doc.unset_all(c.name);
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ(doc.text(), c.expected);
    expect_reads_its_text(doc, {});
    // After unset or unset_all the name must read as having no value at all.
    if (op == "set")
        EXPECT_EQ(doc.find(c.name).value(), c.value);
    else
        EXPECT_FALSE(doc.find(c.name).value());
}

// Cases are named by index because the descriptions hold spaces, which gtest names cannot.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentEdit, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<EditCase> &info) {
                             return "case" + std::to_string(info.index);
                         });

// An edit that would act on a misreading, or change anything else, is
// refused at the place that stops it; the document stays as it was.
struct RefusalCase {
    std::string_view text;
    std::string_view name;
    const char *value; // null: unset
    // Where the refusal is placed, which may be a record other than the one named, or a line not
    // yet written.
    std::size_t line;
    std::size_t column;
    const char *kind; // null when no finding applies
    // Only this prefix of the message is compared, so a message can carry more after it.
    std::string_view message_start;
};

const RefusalCase kRefusals[] = {
    {"[net]\nport = 80\nport = 81\n", "net.port", nullptr, 3, 1, nullptr,
     "another record of the name would take its place"},
    {"[net]\nport = 80\n", "net", "v", 1, 1, nullptr, "the name is a node without a value"},
    {"a = 1\nb = \"q\nc = 2\n", "c", "3", 3, 1, nullptr,
     "the key already stands here; a second one would be a duplicate"},
    {"k = 1\n", "j", "\"x y", 2, 1, nullptr, "the value cannot be written in this dialect"},
    {"k\n= 1\n", "k", "2", 1, 1, "key-takes-later-equals",
     "the edit would rewrite lines the dialect reads as one"},
    {"[a\"b]\nk = 1\n", "a.k", "2", 1, 1, "header-name-cut",
     "the section is not the one its header names"},
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name << " in " << c.text; }

class DocumentRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DocumentRefusal, NamesThePlaceKindAndReasonAndChangesNothing) {
    const RefusalCase &c = GetParam();
    tovik::document doc(c.text);
    // Findings are captured first, to show that a refused edit leaves them as they were.
    std::vector<std::string> findings_before = described(doc.findings());
    tovik::edit_result result = c.value ? doc.set(c.name, c.value) : doc.unset(c.name);
    EXPECT_EQ(result.outcome, tovik::edit_outcome::refused);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.place.line, c.line);
    EXPECT_EQ(result.place.column, c.column);
    // A null kind on either side is compared as the empty string.
    EXPECT_EQ(result.kind ? std::string(result.kind) : "", c.kind ? c.kind : "");
    EXPECT_EQ(std::string_view(result.message).substr(0, c.message_start.size()), c.message_start)
        << result.message;
    EXPECT_EQ(doc.text(), c.text);
    EXPECT_EQ(described(doc.findings()), findings_before);
    expect_reads_its_text(doc, {});
}

INSTANTIATE_TEST_SUITE_P(Cases, DocumentRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) {
                             return "case" + std::to_string(info.index);
                         });

// A missing key, a missing section and a section node without a value all give not_found from both
// calls, not a refusal.
TEST(Document, RemovingWhatIsNotThereFindsNothing) {
    tovik::document doc("[a]\nx = 1\n");
    for (std::string_view name : {"a.y"sv, "b"sv, "a"sv}) {
        EXPECT_EQ(doc.unset(name).outcome, tovik::edit_outcome::not_found) << name;
        EXPECT_EQ(doc.unset_all(name).outcome, tovik::edit_outcome::not_found) << name;
    }
    EXPECT_EQ(doc.text(), "[a]\nx = 1\n");
}

// Setting net.port a second time rewrites it in place, so port stays ahead of host. [db.pool] is
// written with no blank line before it, as the expected text shows.
TEST(Document, BuildsAFileFromNothingSectionBySection) {
    tovik::document doc;
    EXPECT_EQ(doc.text(), "");
    EXPECT_TRUE(doc.records().empty());
    EXPECT_TRUE(doc.set("net.port", "80"));
    EXPECT_TRUE(doc.set("net.host", "a b"));
    EXPECT_TRUE(doc.set("db.pool.max", "16"));
    EXPECT_TRUE(doc.set("net.port", "8080"));
    EXPECT_EQ(doc.text(), "[net]\nport = 8080\nhost = \"a b\"\n[db.pool]\nmax = 16\n");
    expect_reads_its_text(doc, {});
    EXPECT_TRUE(doc.findings().empty());
}

TEST(Document, EditsFollowTheReplaceAndUnderChoices) {
    // The first field turns on replace; the second is the path that every name passed to an edit
    // must start with.
    tovik::document_options replace{true, ""};
    tovik::document last_wins("k = 1\nk = 2\n", replace);
    EXPECT_EQ(last_wins.find("k").value(), "2"sv);
    ASSERT_TRUE(last_wins.set("k", "3"));
    EXPECT_EQ(last_wins.text(), "k = 1\nk = 3\n");
    expect_reads_its_text(last_wins, replace);

    tovik::document under("[x]\nk = 1\n", {false, "app"});
    // "app." is taken off the name, so "app.x.k" edits the [x] section's k.
    ASSERT_TRUE(under.set("app.x.k", "2"));
    EXPECT_EQ(under.text(), "[x]\nk = 2\n");
    tovik::edit_result outside = under.set("x.k", "3");
    EXPECT_EQ(outside.outcome, tovik::edit_outcome::refused);
    EXPECT_EQ(outside.message, "the name is not below the --under path");
}

// The reading views the text it came from; both must survive a move of the
// document, also for a text short enough to live inside a string object.
TEST(Document, KeepsItsReadingThroughAMove) {
    tovik::document first("[a]\nk=1\n");
    // The move must carry over a reading that points into the text the moved document now holds.
    tovik::document moved(std::move(first));
    std::vector<std::string> expected{};
    EXPECT_EQ(described(moved.findings()), expected);
    ASSERT_TRUE(moved.set("a.j", "2"));
    EXPECT_EQ(moved.text(), "[a]\nk=1\nj=2\n");
    // Move assignment onto a document that already has its own text and reading.
    tovik::document assigned("x = 1\n");
    assigned = std::move(moved);
    ASSERT_TRUE(assigned.unset("a.k"));
    EXPECT_EQ(assigned.text(), "[a]\nj=2\n");
    expect_reads_its_text(assigned, {});
}

} // namespace
