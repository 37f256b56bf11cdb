// Lookups: context::find and context::find_record against the C functions,
// and the index against both, on every name, path and near miss of a table
// of contexts.
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpp_support.hpp"
#include "tovik.hpp"

namespace {

using namespace std::string_view_literals;
using tovik_test::dump_tree;
using tovik_test::escaped;
using tovik_test::paths_below;
using tovik_test::records_of;

// What the C functions give for a dotted path: tovik_find_tree_node on each
// non-empty segment in turn, the tree builder's way of splitting names.
tovik_tree_node *c_walk(tovik_ctx *ctx, tovik_tree_node *from, const std::string &path) {
    // at begins at from and, after each segment, becomes the child found under it, so every
    // segment is looked up under the node the previous segment matched.
    tovik_tree_node *at = from;
    std::string segment;
    // The loop runs one step past the end so that the last segment is looked up without needing a
    // trailing dot; for "a.b", "a" is looked up when i is 1 and "b" when i is 3.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '.') {
            segment += path[i];
            continue;
        }
        // Leading, trailing and doubled dots give empty segments, which are skipped rather than
        // looked up, so ".a", "a." and "a..b" walk like "a" and "a.b"; an empty or all-dot path
        // returns from itself.
        if (segment.empty())
            continue;
        // The segment's length is passed with it, so a segment holding a NUL byte is compared in
        // full.
        at = tovik_find_tree_node(ctx, at, segment.data(), segment.size());
        // A miss on any segment ends the whole walk with null; it never falls back to the last
        // node that matched.
        if (!at)
            return nullptr;
        // Cleared only after a successful lookup, ready for the next segment.
        segment.clear();
    }
    return at;
}

// The first record in list order whose name has exactly these bytes.
tovik_kv *c_first_record(tovik_ctx *ctx, const std::string &name) {
    // A null previous record starts the list and each record gives the next, so the first equal
    // name in list order wins and later duplicates are never returned.
    for (tovik_kv *kv = tovik_kv_iter(ctx, nullptr); kv; kv = tovik_kv_iter(ctx, kv))
        if (std::string(kv->name, kv->name_len) == name)
            return kv;
    return nullptr;
}

// Decides where the NUL-terminated C lookup can be held to the same answer as the length-aware
// lookups.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Adds caller nodes that a plain dotted path cannot reach directly. There are two roots named "a",
// added in that order with different children, a root whose own name is "d.e", a root with an
// empty name, and a name holding a NUL byte.
void add_awkward_nodes(tovik::context &c) {
    tovik::node first = c.add_subnode({}, "a");
    c.add_valuenode(first, "x", "1");
    tovik::node second = c.add_subnode({}, "a");
    c.add_valuenode(second, "y", "2");
    c.add_valuenode({}, "d.e", "3");
    c.add_valuenode(c.add_subnode({}, ""), "z", "4");
    // The sv literal keeps the NUL and the bytes after it in the name; a plain literal would end
    // the name at "n".
    c.add_valuenode({}, "n\0ul"sv, "5");
}

// name labels the case in test names and traces; build fills the fixture's context before each
// test.
struct LookupCase {
    const char *name;
    void (*build)(tovik::context &);
};

// googletest finds PrintTo by argument-dependent lookup, so failure messages show the case name
// instead of raw bytes.
void PrintTo(const LookupCase &c, std::ostream *out) { *out << c.name; }

const LookupCase kLookupCases[] = {
    {"empty context", [](tovik::context &) {}},
    {"sections and dotted keys",
     [](tovik::context &c) {
         c.parse("top = 1\n[server]\nhost = h\nlog.level = info\nlog.file = f\n"
                 "[server.tls]\nenabled = true\n[net]\nport = 80\n");
     }},
    {"duplicate keys and sections",
     [](tovik::context &c) {
         c.parse("x = 1\nx = 2\n[s]\nk = 1\n[t]\nk = 0\n[s]\nk = 2\nj = 3\n");
     }},
    {"dotted sections meeting dotted keys",
     [](tovik::context &c) {
         // The path a.b is reached both from headers and from dotted keys, and b is a plain key as
         // well as a parent, so one path can lead to several nodes.
         c.parse("[a.b]\nc = 1\n[a]\nb.c = 2\nb = 3\nb.d = 4\n[a.b.c]\ne = 5\n");
     }},
    {"empty segments",
     [](tovik::context &c) { c.parse("a..b = 1\n.c = 2\nd. = 3\n= 4\n.. = 5\n[e.]\nf = 6\n"); }},
    {"NUL bytes in names and values",
     [](tovik::context &c) {
         // The sv literal keeps every embedded NUL, in names, in a header and inside a quoted
         // value.
         c.parse("n\0a = 1\nn = 2\n[s\0t]\nk\0 = \"v\0w\"\nk = plain\n\0 = 3\n"sv);
     }},
    {"replace within one call",
     [](tovik::context &c) {
         // In replace mode a key is later given children, and another key's children come before
         // the key itself.
         c.parse("a = 1\na.b = 2\na = 3\nx.y = 1\nx = 2\nz = 1\nz = 2\n", {}, tovik::replace);
     }},
    {"layered calls, the last one replacing",
     [](tovik::context &c) {
         c.parse("a = 1\nb = 2\n[s]\nk = 1\n");
         c.parse("a = 9\nc = 3\n[s]\nk = 2\n");
         c.parse("a = 7\n[s]\nk = 3\nm.n = 4\n", {}, tovik::replace);
     }},
    {"grafted under caller nodes",
     [](tovik::context &c) {
         tovik::node p = c.add_subnode({}, "p");
         // Passing p grafts the parsed section under p instead of at the root.
         c.parse("[net]\nport = 80\n", p);
         c.parse("port = 1\np.net.port = 2\n");
         c.parse("r = 1\n", c.add_subnode(p, "q"));
     }},
    {"caller nodes: duplicates, dots, empty names", add_awkward_nodes},
};

// Every record name and node path, each also with its dots doubled, led and
// trailed, plus near misses.
std::vector<std::string> queries_for(const tovik::context &ctx, tovik::node from) {
    // base gathers every record name and every path below from; each one is then turned into
    // variants.
    std::vector<std::string> base;
    for (tovik::record r : ctx.records())
        base.emplace_back(r.name());
    for (const auto &entry : paths_below(ctx, from))
        base.push_back(entry.path);
    // Fixed near misses are tried whatever the case: the empty path, lone dots, absent names, and
    // the short prefixes "n" and "s" of names used in some cases.
    std::vector<std::string> out = {"", ".", "..", "missing", "a.missing", "n", "s"};
    for (const std::string &q : base) {
        std::string doubled;
        // Each dot becomes two, so "a.b" becomes "a..b", which the empty-segment rule must walk
        // like "a.b".
        for (char ch : q)
            doubled += ch == '.' ? std::string("..") : std::string(1, ch);
        // Six variants of each name: for "net.port" they are "net.port", ".net.port", "net.port.",
        // "net..port", "net.port.missing" and the first half "net.".
        out.insert(out.end(),
                   {q, "." + q, q + ".", doubled, q + ".missing", q.substr(0, q.size() / 2)});
    }
    return out;
}

class CppLookup : public tovik_test::TrackedContextTest,
                  public ::testing::WithParamInterface<LookupCase> {
  protected:
    // Each test starts from the context built by its case.
    void SetUp() override { GetParam().build(ctx); }

    // The root and every node of the tree: each lookup is tried from all of them.
    std::vector<tovik::node> lookup_starts() const {
        // The default node stands for the root and is the first start.
        std::vector<tovik::node> starts = {tovik::node()};
        for (const auto &entry : paths_below(ctx))
            starts.push_back(entry.node);
        return starts;
    }
};

TEST_P(CppLookup, FindWalksTheTreeAsTheCFunctions) {
    for (tovik::node from : lookup_starts()) {
        for (const std::string &q : queries_for(ctx, from)) {
            SCOPED_TRACE("from " + (from ? escaped(from.name()) : "the root") + ": " + escaped(q));
            // Node pointers are compared, not names, so finding a different node of the same name
            // still fails.
            tovik_tree_node *expected = c_walk(ctx.raw(), from.raw(), q);
            EXPECT_EQ(expected, ctx.find(from, q).raw());
            // The one-argument find has no start node, so it is only checked against the walk from
            // the root.
            if (!from) {
                EXPECT_EQ(expected, ctx.find(q).raw());
            }
        }
    }
}

TEST_P(CppLookup, FindRecordIsTheFirstExactMatch) {
    // One record name with a NUL is enough to rule out the C lookup for every query, because the C
    // lookup could match that record early.
    bool nul_names = false;
    for (tovik::record r : ctx.records())
        nul_names |= has_nul(r.name());
    for (const std::string &q : queries_for(ctx, {})) {
        SCOPED_TRACE(escaped(q));
        tovik_kv *expected = c_first_record(ctx.raw(), q);
        EXPECT_EQ(expected, ctx.find_record(q).raw());
        // The C lookup stops at a NUL byte; without any it must agree.
        if (!nul_names && !has_nul(q)) {
            // c_str is safe to use here, since q was just checked to hold no NUL.
            EXPECT_EQ(expected, tovik_find_key(ctx.raw(), q.c_str()));
        }
    }
}

TEST_P(CppLookup, IndexAgreesOnEveryQueryAndLeavesTheContextAlone) {
    // The records, the tree and the heap counters are taken before the index is built so the build
    // alone is measured.
    auto records_before = records_of(ctx.raw());
    std::string tree_before = dump_tree(ctx.raw());
    size_t requests_before = heap.requests.size();
    size_t releases_before = heap.released.size();

    const tovik::index idx(ctx);

    EXPECT_EQ(records_before, records_of(ctx.raw()));
    EXPECT_EQ(tree_before, dump_tree(ctx.raw()));
    EXPECT_EQ(requests_before, heap.requests.size())
        << "the index must not allocate from the context";
    EXPECT_EQ(releases_before, heap.released.size());

    for (tovik::node from : lookup_starts()) {
        for (const std::string &q : queries_for(ctx, from)) {
            SCOPED_TRACE("from " + (from ? escaped(from.name()) : "the root") + ": " + escaped(q));
            // The wrapper results are compared as views, after the build checks above and from
            // every start.
            EXPECT_EQ(ctx.find(from, q), idx.find(from, q));
            if (!from) {
                EXPECT_EQ(ctx.find(q), idx.find(q));
                EXPECT_EQ(ctx.find_record(q), idx.find_record(q));
            }
        }
    }
}

// googletest names may only hold letters, digits and underscores, so every other character becomes
// '_': "empty context" gives "empty_context". The cast to unsigned char keeps isalnum defined for
// bytes above 127.
INSTANTIATE_TEST_SUITE_P(Cases, CppLookup, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The rules the agreement above rests on, seen directly.
TEST(CppLookupRules, FirstMatchEmptySegmentsAndFullLengthNames) {
    tovik::context ctx;
    add_awkward_nodes(ctx);
    // "a.x" is reached through the first root "a".
    EXPECT_EQ("1", *ctx.find("a.x").value());
    EXPECT_FALSE(ctx.find("a.y")) << "the second a is shadowed by the first";
    EXPECT_FALSE(ctx.find("d.e")) << "a dot inside a node name is not a segment";
    // find_child compares the whole name, dot included, so the node "d.e" is found that way.
    EXPECT_TRUE(ctx.find_child({}, "d.e"));
    EXPECT_FALSE(ctx.find(".z")) << "an empty segment is skipped, not looked up";
    EXPECT_EQ("5", *ctx.find("n\0ul"sv).value());
    // The name "n\0ul" is matched in full, so its prefix "n" finds nothing.
    EXPECT_FALSE(ctx.find("n"));

    tovik::index idx(ctx);
    EXPECT_FALSE(idx.find("a.y"));
    EXPECT_FALSE(idx.find("d.e"));
    EXPECT_EQ("5", *idx.find("n\0ul"sv).value());

    tovik::context nul;
    ASSERT_TRUE(nul.parse("n\0a = 1\nn = 2\n"sv));
    // Record "n\0a" is not equal to "n" when its full length counts, so the later record "n" with
    // value 2 is the match.
    EXPECT_EQ("2", nul.find_record("n").value()) << "names are compared in full";
    // Read up to its NUL, the first record's name looks like "n", so it matches first and gives 1.
    EXPECT_EQ("1", std::string_view(tovik_find_key(nul.raw(), "n")->value))
        << "while the C lookup stops at the NUL";
    EXPECT_EQ("1", tovik::index(nul).find_record("n\0a"sv).value());

    tovik::context dup;
    ASSERT_TRUE(dup.parse("x = 1\nx = 2\n[s]\nk = 1\n[s]\nk = 2\n"));
    tovik::index dup_idx(dup);
    // Both a duplicate key and a key in a repeated section resolve to the first record, with value
    // 1, through each lookup.
    for (const char *name : {"x", "s.k"}) {
        EXPECT_EQ("1", dup.find_record(name).value()) << name;
        EXPECT_EQ("1", dup_idx.find_record(name).value()) << name;
        EXPECT_EQ("1", *dup_idx.find(name).value()) << name;
    }
}

TEST(CppLookupRules, IndexHandlesADeepTree) {
    // Every odd index from 1 to 99997 becomes a dot, leaving 50,000 one-letter segments.
    std::string name(99999, 'a'); // a.a.a ... a: 50,000 levels
    for (size_t i = 1; i < name.size(); i += 2)
        name[i] = '.';
    tovik::context ctx;
    ASSERT_TRUE(ctx.parse(name + " = deep\n"));
    tovik::index idx(ctx);
    ASSERT_TRUE(idx.find(name));
    EXPECT_EQ("deep", *idx.find(name).value());
    EXPECT_EQ(ctx.find(name), idx.find(name));
}

// The index's hash is SipHash-2-4: the reference vector of its authors (key
// 00..0f, message 00..0e) pins it, and every index draws a key of its own.
TEST(CppLookupRules, IndexHashIsKeyedPerTable) {
    const tovik::detail::keyed_hash reference(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
    EXPECT_EQ(0xa129ca6149be45e5ull,
              reference(0x0706050403020100ull, "\x08\x09\x0a\x0b\x0c\x0d\x0e"));

    // Both keys are drawn for the same owner address, so any difference between them comes from
    // the draw itself.
    int owner = 0;
    const tovik::detail::keyed_hash first = tovik::detail::keyed_hash::fresh(&owner);
    const tovik::detail::keyed_hash second = tovik::detail::keyed_hash::fresh(&owner);
    int differ = 0;
    // differ counts the names whose hashes differ between the two keys, from the empty name up to
    // one longer than eight bytes; all four must differ.
    for (const char *name : {"", "a", "net.port", "a_name_longer_than_eight_bytes"})
        differ += first(0, name) != second(0, name);
    EXPECT_EQ(4, differ) << "two tables of one owner share a key";
}

} // namespace
