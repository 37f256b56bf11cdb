// The library against the literal reference parser: tricky inputs and
// generated dialect-heavy texts, each with every flag and parent, repeated
// calls, one text split over several calls, and a refusal of every request.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "differential.hpp"
#include "long_lists.hpp"

namespace {

using namespace std::string_literals;
using tovik_differential::Call;
using tovik_differential::compare;
using tovik_differential::key_lines;
using tovik_differential::long_list_cases;
using tovik_differential::LongListCase;
using tovik_differential::Scenario;

constexpr uint32_t kReplace = TOVIK_FLAG_REPLACE;
constexpr uint32_t kHighBit = 0x80000000u; // a flag bit without meaning

// Returns false (after reporting) when the two parsers disagree.
bool alike(const Scenario &scenario, const std::string &what) {
    std::string difference = compare(scenario).difference;
    EXPECT_EQ("", difference) << what;
    return difference.empty();
}

// Refuses each request of a clean run in turn, and one past the last.
bool alike_under_every_refusal(Scenario scenario, const std::string &what) {
    size_t requests = compare(scenario).requests;
    for (size_t k = 1; k <= requests + 1; ++k) {
        scenario.refuse = k;
        if (!alike(scenario, what + ", request " + std::to_string(k) + " refused"))
            return false;
    }
    return true;
}

bool alike_single_calls(const std::string &text) {
    for (uint32_t flags : {0u, kReplace, kHighBit, kHighBit | kReplace})
        for (bool under_graft : {false, true})
            if (!alike({{{text, flags, under_graft}}},
                       "flags " + std::to_string(flags) + (under_graft ? " under graft" : "")))
                return false;
    return alike({{{text, kReplace, false}}, 0, false}, "replacing without free_fn");
}

bool alike_repeated_calls(const std::string &text) {
    const std::vector<std::vector<Call>> sequences = {
        {{text, 0, false}, {text, kReplace, true}},
        {{text, kReplace, false}, {text, 0, false}},
        {{text, 0, true}, {text, kReplace, true}, {text, kReplace, false}},
    };
    for (size_t i = 0; i < sequences.size(); ++i)
        if (!alike({sequences[i]}, "repeated calls, sequence " + std::to_string(i + 1)))
            return false;
    return true;
}

// The text cut at `cuts` places: the pieces are separate calls, and no
// section carries over from one to the next.
Scenario split(const std::string &text, const std::vector<size_t> &cuts, uint32_t flags) {
    Scenario scenario;
    size_t from = 0;
    for (size_t cut : cuts) {
        scenario.calls.push_back({text.substr(from, cut - from), flags, false});
        from = cut;
    }
    scenario.calls.push_back({text.substr(from), flags, false});
    return scenario;
}

bool alike_split(const std::string &text) {
    for (size_t cut = 1; cut < text.size(); ++cut)
        if (!alike(split(text, {cut}, cut % 2 ? kReplace : 0), "split at " + std::to_string(cut)))
            return false;
    if (text.size() >= 3)
        return alike(split(text, {text.size() / 3, 2 * text.size() / 3}, kReplace),
                     "split in three");
    return true;
}

bool alike_under_refusals(const std::string &text) {
    return alike_under_every_refusal({{{text, kReplace, false}}}, "replacing at the root") &&
           alike_under_every_refusal({{{text, 0, true}}}, "under graft") &&
           alike_under_every_refusal({{{text, 0, false}, {text, kReplace, false}}}, "two calls") &&
           alike_under_every_refusal({{{text, kReplace, false}}, 0, false},
                                     "replacing without free_fn");
}

void expect_alike_everywhere(const std::string &text) {
    SCOPED_TRACE("text \"" + tovik_test::escaped(text) + "\"");
    alike_single_calls(text) && alike_repeated_calls(text) && alike_split(text) &&
        alike_under_refusals(text);
}

// Every case in the dialect's rules where a construct starts, ends, is cut
// off by the end of the buffer, or where filing matches, replaces or grafts.
const std::string kTrickyTexts[] = {
    "",
    "a=1",
    "a=1 ",
    "a=\"x\"",
    "a=\"x",
    "a=\"",
    "a=",
    "a",
    "a ",
    "[",
    "[ ",
    "[abc",
    "[abc]",
    "[abc] tail",
    ";c",
    "#c\n",
    " \t\v\f\r\n",
    "key\nother=value\n",
    "=v\n",
    "[]\nk=v\n",
    "[a.b]\nk=v\n",
    "[a=b] junk\nk=v\n",
    "[abc\nk=v\n]\nz=1\n",
    "k = hello world\n",
    "k = v;c\nk = v ;c\nk = ;c\n",
    "]x=1\n",
    "k = \"a\\\"b\" tail\n",
    "k=\"a\\\\\"x\n",
    "k=\"\\\\\\\"\\\\\"\n",
    "k=\"\\\"\n",
    "k = \"one\ntwo\"\n",
    "k =\nz=1\n",
    "k = \n",
    "k=\"\"\n",
    "k=\"\"x\n",
    "it's = x\n",
    "a]b = 1\n",
    "\t k\t=\tv\r\n",
    "#c=1\n;d=2\nk=v #c\n",
    "[s]\nk=v\n[t]\nk=w\n",
    "k\x01=\x01v\n",
    "k=a\0b\n"s,
    "k\0=v\0w\n[s\0t]\nx=1\n"s,
    "k=a\vb\n",
    "k=\fv\n",
    "\xff\xfe=\x80\x7f\n",
    "[a]\r\nk=v\r\n\r\n[b]\rk=w\r",
    // Runs longer than sixteen bytes, with CR inside them.
    "a_key_longer_than_sixteen\r= v\r\n\t \t \t \t \t \t \t \t \r\r\r\r\r\r\r\rk = w\r\n",
    "[ net ]\nport=1\n",
    "[Desktop Entry]\nName=x\n",
    "[a b = c]\nk=v\n",
    "[\t]\nk=v\n",
    "[ a\tb \f]\nk=v\n",
    "[\v\n]k=v\n",
    "[s]\n=v\n",
    "= \n=\"\"\n",
    "a..b = 1\n.c = 2\nd. = 3\n",
    "...=1\na...=1\n.a.=1\n[.]\n.=1\n",
    "a.b.c=1\na.b.d=2\na.b=3\na=4\n",
    "[a.b]\nc=1\n[a]\nb.c=2\nb=3\n",
    "a.b=1\na=2\na.c=3\n",
    "a=2\na.b=1\na=3\na.b.c=4\n",
    "x=1\nx=2\nx=3\n",
    "[net]\nport=1\n[net]\nport=2\n",
    "[net]\nport=80\nnet=1\nport=2\n",
    "[a]\nx=1\n[b]\nx=2\n[a]\ny=3\n[b]\nx=4\n",
    "[a.b.c]\nx=1\ny.z=2\n[a.b]\nc.w=3\nc=4\n[a.b.c]\nx=5\n",
    "[s]\nk=v\n[]\nk=w\n",
    "[p.q]\nr=1\n[p]\nq=2\n[p.q]\ns=3\n",
    "[x]\na.b=1\na=2\na.b=3\n",
    "@graft=1\nk=v\n",
    "@graft.net=1\n@graft.x=2\n",
    "[@graft]\nnet=1\n",
    "k\n=\n=v\n",
    "k=v\"\n",
    "\"=\"x\"\n'k'=v\n",
    "[a]]\nk=v\n[[b]\nk=w\n",
    "[a\"b]\nk=v\n[a'b]\nk=w\n",
    "k=[v]\n[s]k=v\n",
    // Consecutive paths that share bytes but not a whole segment.
    "[net]\nport=1\n[new]\nport=2\n[network.a]\nk=1\n[net.a]\nk=2\nnet.b=3\nnew=4\n",
    "[servicea.alpha.x]\nk=1\n[serviceb.alpha.x]\nk=2\n[xa.b]\nk=3\n[ya.b]\nk=4\n",
    // Siblings of one length whose last eight bytes agree, and short ones whose
    // last four do.
    "[s]\nfirst_timeout_ms=1\nother_timeout_ms=2\nabc_settings=3\nxyz_settings=4\nfirst_timeout_ms="
    "5\na_port=6\nb_port=7\nhost=8\ncost=9\n",
    // Keys after others in a short list: a duplicate, a key named like a path
    // node entered just before, and, under the graft node, the name of the
    // caller's child after a miss.
    "c=1\nd=2\nc=3\na.b=4\nd=5\na=6\n",
    "x=1\nnet=2\nx=3\nnet.y=4\nnet=5\n",
    // Consecutive paths of eight bytes or more that differ in more than one
    // byte of a word, before and after a dot in it, or first at a dot.
    "[ab.cdefgh]\nk=1\n[xb.ydefgh]\nk=2\n"
    "[xb.ydefgh.abcdefgh.z]\nk=3\n[xb.ydefgh.abcdefgx.z]\nk=4\n"
    "[abxcd.efghij]\nk=5\n[ab.cd.efghij]\nk=6\n",
    // Names whose last dot is at every distance from their end, up to three
    // words back, with dots before it, and long names without a dot.
    [] {
        std::string text = "kkkkkkkkkkkkkkkkk=0\n.kkkkkkk=1\nk.kkkkkkk=2\nkkkkkkkkkkkkkkk.=3\n"
                           "a.b.c.d=4\n[a.bcdefghijklmnopq]\nk=5\n[s.t]\n";
        for (size_t tail = 1; tail < 26; ++tail)
            text += "ab." + std::string(tail, 'k') + "=" + std::to_string(tail) + "\n";
        return text;
    }(),
    // Byte order marks: one at the start is passed over, any other is text.
    "\xEF\xBB\xBF",
    "\xEF\xBB\xBF[s]\nk=v\n",
    "\xEF\xBB\xBF"
    "k=v\n",
    "\xEF\xBB\xBF\r\n[s]\r\nk=v\r\n",
    "\xEF\xBB",
    "\xEF\xBB[s]\nk=v\n",
    "\n\xEF\xBB\xBF[s]\nk=v\n",
    "\xEF\xBB\xBF\xEF\xBB\xBF"
    "k=v\n",
    "[s]\nk=\xEF\xBB\xBF\n\xEF\xBB\xBF=1\n",
};

// One test per text, so that they run side by side and a broken copy of the
// library stops at the first text that tells it apart.
class TrickyText : public testing::TestWithParam<std::string> {};

TEST_P(TrickyText, AlikeEverywhere) { expect_alike_everywhere(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Differential, TrickyText, testing::ValuesIn(kTrickyTexts));

// Twenty sections, each gone back to twice with a duplicate and a new key. At
// 1,110 bytes cut at every byte and refused at every request, this is the
// longest of the texts, so it has a name of its own.
TEST(Differential, SectionsGoneBackTo) {
    std::string text;
    for (int round = 0; round < 3; ++round)
        for (int s = 0; s < 20; ++s)
            text += "[s" + std::to_string(s) + "]\nk=" + std::to_string(round) + "\nj" +
                    std::to_string(round) + "=1\nk=2\n";
    expect_alike_everywhere(text);
}

TEST(Differential, ManySiblingsInOneSection) {
    std::string text = "[w]\n";
    for (int i = 0; i < 200; ++i)
        text += "k" + std::to_string(i % 150) + " = " + std::to_string(i) + "\n";
    SCOPED_TRACE("200 keys, 50 of them repeated");
    alike_single_calls(text) && alike_repeated_calls(text) &&
        alike_under_every_refusal({{{text, kReplace, false}}}, "replacing");
}

TEST(Differential, LongSiblingLists) {
    for (const LongListCase &c : long_list_cases()) {
        SCOPED_TRACE(c.what);
        alike({c.calls}, "with free_fn") && alike({c.calls, 0, false}, "without free_fn");
    }
}

// Duplicates that the caller added to a short list: the first one is the
// match, also when a later one is met first from the back of the list.
TEST(Differential, CallerDuplicatesInShortLists) {
    const std::vector<std::string> caller_nodes = {"x", "k", "y", "z", "k", "w"};
    for (uint32_t flags : {0u, kReplace})
        for (bool under_graft : {false, true}) {
            Call call{"k=1\nk.a=2\nw=3\n", flags, under_graft, caller_nodes};
            alike({{call}},
                  "flags " + std::to_string(flags) + (under_graft ? " under graft" : "")) &&
                alike({{call}, 0, false}, "without free_fn");
        }
}

// Every refusal of a list that becomes indexed part way through the call,
// and of a replacing call that indexes up to a frontier and releases indexed
// nodes, with and without free_fn.
TEST(Differential, LongSiblingListsUnderEveryRefusal) {
    const std::string wide = key_lines("w", "", 120);
    const std::vector<Call> calls = {{wide}, {key_lines("w", "", 150, 40, 13, 130), kReplace}};
    alike_under_every_refusal({{{wide, kReplace}}}, "one call") &&
        alike_under_every_refusal({calls}, "two calls") &&
        alike_under_every_refusal({calls, 0, false}, "two calls without free_fn");
}

// Bytes of each class, and pairs that matter together, for placing at every
// offset of the scanner's first blocks.
const std::string kBlockEdgeBytes[] = {
    "\n", "\r", "\r\n", "\t", "\v", "\f",   " ",   "\"",   "'",    "=",
    "[",  "]",  ";",    "#",  "\\", "\\\"", "\0"s, "\x01", "\xff", "\xEF\xBB\xBF",
};

// Each places `piece` at offset `at` of the buffer inside one construct: the
// line start, a comment, a key, the gap before "=", the blanks before a
// value, a bare value, a quoted value, a section name and the rest of a
// header. Every run before the piece is `at` bytes long or nearly so.
std::vector<std::string> texts_with_piece_at(const std::string &piece, size_t at) {
    auto run = [](char byte, size_t len) { return std::string(len, byte); };
    std::vector<std::string> texts = {
        run(' ', at) + piece + "k=v\n",
        "#" + run('c', at - 1) + piece + "\nk=v\n",
        run('k', at) + piece + "=v\n",
        "k" + run(' ', at - 1) + piece + "=v\n",
        "k=" + run('\t', at - 2) + piece + "v\n",
        "k=" + run('v', at - 2) + piece + "w\nz=1\n",
        "k=\"" + run('\\', at - 3) + piece + "\"\"\n",
        "[" + run('s', at - 1) + piece + "]\nk=v\n",
        "[s " + run('t', at - 3) + piece + "]x\nk=v\n",
    };
    // The same buffers ending right after the piece.
    for (size_t i = 0, n = texts.size(); i < n; ++i)
        texts.push_back(texts[i].substr(0, at + piece.size()));
    return texts;
}

TEST(Differential, BlockEdges) {
    for (const std::string &piece : kBlockEdgeBytes)
        for (size_t at = 3; at < 200; ++at)
            for (const std::string &text : texts_with_piece_at(piece, at)) {
                SCOPED_TRACE("text \"" + tovik_test::escaped(text) + "\"");
                if (!alike({{{text, 0, false}}}, "one call"))
                    return;
            }
    // Lines of every length up to three blocks, and the same after a byte
    // order mark that moves every block edge, refused at every record.
    std::string lines;
    for (size_t len = 0; len < 3 * 64; len += 7)
        lines += "k" + std::to_string(len) + " = " + std::string(len, 'v') + "\r\n";
    for (const std::string &text : {lines, "\xEF\xBB\xBF" + lines}) {
        SCOPED_TRACE("lines of every length");
        if (!alike_under_every_refusal({{{text, 0, false}}}, "one call") ||
            !alike(split(text, {text.size() / 3, 2 * text.size() / 3}, 0), "split in three"))
            return;
    }
}

// Pieces that the dialect gives meaning to, so that random strings of them
// hit constructs and their cut-off ends far more often than random bytes.
const std::string kPieces[] = {
    "[",     "]",    "[s]", "[ a.b ]", "[@graft]", "=",   "\"",           "\\",     "\\\"",
    "'",     "\n",   "\r",  "\r\n",    " ",        "\t",  "\v",           "\f",     ";",
    "#",     ".",    "..",  "a",       "b",        "a.b", "net",          "@graft", "k",
    "x=1\n", "a=\"", "\0"s, "\xff",    "[a]\n",    "v w", "\xEF\xBB\xBF",
};

std::string random_text(std::mt19937 &random) {
    std::string text;
    size_t pieces = 1 + random() % 30;
    for (size_t i = 0; i < pieces; ++i)
        text += kPieces[random() % std::size(kPieces)];
    return text;
}

TEST(Differential, GeneratedTexts) {
    std::mt19937 random(20261211); // fixed: every run checks the same texts
    for (int i = 0; i < 1500; ++i) {
        std::string text = random_text(random);
        SCOPED_TRACE("text \"" + tovik_test::escaped(text) + "\"");
        uint32_t flags = random() % 2 ? kReplace : 0;
        bool under_graft = random() % 2;
        size_t cut = text.empty() ? 0 : random() % text.size();
        if (!(alike_single_calls(text) &&
              alike({{{text, flags, under_graft}, {text, flags ^ kReplace, !under_graft}}},
                    "two calls") &&
              alike(split(text, {cut}, flags), "split at " + std::to_string(cut)) &&
              alike_under_every_refusal({{{text, flags, under_graft}}}, "one call")))
            return;
    }
}

} // namespace
