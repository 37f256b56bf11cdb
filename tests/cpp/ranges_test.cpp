// Ranges over records, root nodes and children: the same elements in the
// same order as the C iterators, standard algorithms, and empty ranges.
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "cpp_support.hpp"
#include "tovik.hpp"

namespace {

using RecordIterator = tovik::record_range::iterator;
using NodeIterator = tovik::node_range::iterator;
// The iterators must meet the standard iterator requirements so that the algorithms below accept
// them.
static_assert(std::is_same_v<std::iterator_traits<RecordIterator>::iterator_category,
                             std::forward_iterator_tag>);
static_assert(std::is_same_v<std::iterator_traits<NodeIterator>::value_type, tovik::node>);
// Views hold one pointer and copy trivially, so they are passed by value throughout these tests.
static_assert(std::is_trivially_copyable_v<tovik::record> &&
                  sizeof(tovik::record) == sizeof(void *),
              "a record view is one pointer");
static_assert(std::is_trivially_copyable_v<tovik::node> && sizeof(tovik::node) == sizeof(void *),
              "a node view is one pointer");

// Six records: "a", "s.x", two "s.y", "s.deep.z" and "t.w"; s.deep makes s a parent two levels
// deep.
constexpr std::string_view kConfig =
    "a = 1\n[s]\nx = 2\ny = 3\ny = 4\n[s.deep]\nz = 5\n[t]\nw = 6\n";

std::vector<tovik_kv *> c_records(tovik_ctx *ctx) {
    std::vector<tovik_kv *> out;
    for (tovik_kv *kv = tovik_kv_iter(ctx, nullptr); kv; kv = tovik_kv_iter(ctx, kv))
        out.push_back(kv);
    return out;
}

// The parent goes first, then the previous child, starting from null, as with tovik_kv_iter.
std::vector<tovik_tree_node *> c_children(tovik_ctx *ctx, tovik_tree_node *parent) {
    std::vector<tovik_tree_node *> out;
    for (tovik_tree_node *n = tovik_kv_tree_iter(ctx, parent, nullptr); n;
         n = tovik_kv_tree_iter(ctx, parent, n))
        out.push_back(n);
    return out;
}

// The element type comes from raw() on a view, so one helper gives vectors of tovik_kv or
// tovik_tree_node pointers that compare directly with the C helpers.
template <class Range> auto raw_elements(const Range &range) {
    std::vector<decltype((*range.begin()).raw())> out;
    for (auto view : range)
        out.push_back(view.raw());
    return out;
}

TEST(CppRanges, RecordsFollowTheCIterator) {
    tovik::context ctx;
    ASSERT_TRUE(ctx.parse(kConfig));
    EXPECT_EQ(c_records(ctx.raw()), raw_elements(ctx.records()));
    ASSERT_TRUE(ctx.parse("b = 7\n"));
    EXPECT_EQ(c_records(ctx.raw()), raw_elements(ctx.records())) << "after a second parse";
}

// Recurses through every level, checking both the order of the children and each child's link back
// to its parent.
void expect_children_match(tovik::context &ctx, tovik::node parent, tovik::node_range children) {
    ASSERT_EQ(c_children(ctx.raw(), parent.raw()), raw_elements(children));
    for (tovik::node child : children) {
        EXPECT_EQ(parent, child.parent());
        expect_children_match(ctx, child, child.children());
    }
}

TEST(CppRanges, RootsAndChildrenFollowTheCIterator) {
    tovik::context ctx;
    ASSERT_TRUE(ctx.parse(kConfig));
    // A second "x" under s tests a duplicate sibling made by a caller, not by parse.
    ASSERT_TRUE(ctx.add_valuenode(ctx.find("s"), "x", "dup"));
    expect_children_match(ctx, {}, ctx.roots());
}

TEST(CppRanges, StandardAlgorithmsAndIteratorOperations) {
    tovik::context ctx;
    ASSERT_TRUE(ctx.parse(kConfig));
    tovik::record_range records = ctx.records();

    EXPECT_EQ(6, std::distance(records.begin(), records.end()));
    EXPECT_EQ(2, std::count_if(records.begin(), records.end(),
                               [](tovik::record r) { return r.name() == "s.y"; }));
    // The match is the second "s.y", whose value is "4", so the record after it is "s.deep.z".
    auto four = std::find_if(records.begin(), records.end(),
                             [](tovik::record r) { return r.value() == "4"; });
    ASSERT_NE(records.end(), four);
    EXPECT_EQ("s.y", four->name());
    EXPECT_EQ("s.deep.z", std::next(four)->name());

    // before++ must return the old position and still move before by one.
    auto before = four;
    EXPECT_EQ(four, before++) << "post-increment yields the old position";
    EXPECT_EQ(std::next(four), before);
    // Two copies of one iterator must step to the same element.
    auto copy = four;
    EXPECT_EQ((*++copy).raw(), (*++four).raw()) << "copies walk the same way";

    std::vector<std::string> roots;
    std::transform(ctx.roots().begin(), ctx.roots().end(), std::back_inserter(roots),
                   [](tovik::node n) { return std::string(n.name()); });
    // "deep" sits under s, so only three roots are left.
    EXPECT_EQ((std::vector<std::string>{"a", "s", "t"}), roots);

    tovik::node s = ctx.find("s");
    // The three-iterator std::equal reads as many C children as there are wrapped ones; the vector
    // from c_children lives until the whole expression ends.
    EXPECT_TRUE(std::equal(s.children().begin(), s.children().end(),
                           c_children(ctx.raw(), s.raw()).begin(),
                           [](tovik::node n, tovik_tree_node *raw) { return n.raw() == raw; }));
    EXPECT_EQ(RecordIterator(), RecordIterator()) << "default iterators compare equal";
}

template <class Range> void expect_empty(const char *what, const Range &range) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(range.empty());
    EXPECT_EQ(range.begin(), range.end());
    EXPECT_EQ(0, std::distance(range.begin(), range.end()));
    int visited = 0;
    for (auto view : range) {
        (void)view;
        ++visited;
    }
    EXPECT_EQ(0, visited);
}

using CppTrackedRanges = tovik_test::TrackedContextTest;

TEST_F(CppTrackedRanges, EveryRangeCanBeEmpty) {
    expect_empty("records of a new context", ctx.records());
    expect_empty("roots of a new context", ctx.roots());
    expect_empty("default record range", tovik::record_range());
    expect_empty("default node range", tovik::node_range());
    // A default node has no list, yet its children range is valid and empty.
    expect_empty("children of an empty node", tovik::node().children());

    ASSERT_TRUE(ctx.parse("[s]\nleaf = 1\n"));
    expect_empty("children of a leaf", ctx.find("s.leaf").children());
    expect_empty("children of an added node", ctx.add_subnode({}, "bare").children());

    // free_tree removes only the tree, so the records stay until clear.
    ctx.free_tree();
    expect_empty("roots after free_tree", ctx.roots());
    EXPECT_FALSE(ctx.records().empty());
    ctx.clear();
    expect_empty("records after clear", ctx.records());
    expect_empty("roots after clear", ctx.roots());

    const tovik::context &view = ctx;
    expect_empty("records of a const context", view.records());
}

// A range reads its list when it is used, not when it is made: an edit in
// between, which may release the first element, is what the range shows.
TEST_F(CppTrackedRanges, RangesMadeBeforeAnEditShowTheListAfterIt) {
    ASSERT_TRUE(ctx.parse("[s]\na = 1\nb = 2\n"));
    tovik::node s = ctx.find("s");
    tovik::node_range children = s.children();
    tovik::node_range roots = ctx.roots();
    tovik::record_range records = ctx.records();

    // children was made before s.a was freed, yet it shows only b, one element, because it reads
    // the list when it is used.
    ctx.free_node(ctx.find("s.a"));
    ASSERT_FALSE(children.empty());
    EXPECT_EQ("b", (*children.begin()).name());
    EXPECT_EQ(1, std::distance(children.begin(), children.end()));

    // Replacing s.b releases the old b node, and the range shows the new one with value "3".
    ASSERT_TRUE(ctx.parse("s.b = 3\n", {}, tovik::replace)) << "releases the first child, b";
    EXPECT_EQ("b", (*children.begin()).name());
    EXPECT_EQ(std::optional<std::string_view>("3"), (*children.begin()).value());

    ctx.free_tree();
    EXPECT_TRUE(roots.empty());
    EXPECT_EQ(roots.begin(), roots.end());
    ASSERT_TRUE(ctx.parse("t = 1\n"));
    ASSERT_FALSE(roots.empty()) << "a range made over an empty list sees additions";
    EXPECT_EQ("t", (*roots.begin()).name());

    ctx.clear();
    EXPECT_TRUE(records.empty());
    ASSERT_TRUE(ctx.parse("r = 1\n"));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ("r", (*records.begin()).name());
}

// The walk's calls written out: "+name/depth" on entering (with "*" when it
// has children), "-name/depth" on leaving, "," between siblings.
struct WalkTrace {
    // enters_left falls by one at each enter, and enter returns false once it reaches 0; set to 3,
    // the third enter stops the walk.
    std::string calls;
    int enters_left = 1000;
    bool enter(tovik::node n, size_t depth, bool has_children) {
        calls +=
            "+" + std::string(n.name()) + "/" + std::to_string(depth) + (has_children ? "*" : "");
        return --enters_left > 0;
    }
    void leave(tovik::node n, size_t depth) {
        calls += "-" + std::string(n.name()) + "/" + std::to_string(depth);
    }
    void between_siblings() { calls += ","; }
};

TEST_F(CppTrackedRanges, WalkTreeVisitsInDocumentOrder) {
    ASSERT_TRUE(ctx.parse("a = 1\na.b.c = 2\na.d = 3\ne = 4\n[f]\ng = 5\n"));
    WalkTrace whole;
    tovik::walk_tree(ctx, whole);
    // leave is written only for nodes entered with children: "c", "d", "e" and "g" show "+" but no
    // "-", while "b", "a" and "f" show both.
    EXPECT_EQ("+a/0*+b/1*+c/2-b/1,+d/1-a/0,+e/0,+f/0*+g/1-f/0", whole.calls);

    WalkTrace subtree;
    tovik::walk_subtree(ctx.find("a.b"), subtree);
    // Depth counts from the top of the subtree, so "b" is at depth 0 here.
    EXPECT_EQ("+b/0*+c/1-b/0", subtree.calls) << "the siblings of the top are not visited";

    WalkTrace stopped;
    stopped.enters_left = 3;
    tovik::walk_tree(ctx, stopped);
    // The stop comes at "c", and no leave calls follow, so "-b" and "-a" are never written.
    EXPECT_EQ("+a/0*+b/1*+c/2", stopped.calls) << "enter returning false ends the walk";

    WalkTrace none;
    // The walk writes nothing for an empty node or for a tree that has been freed.
    tovik::walk_subtree(tovik::node(), none);
    ctx.free_tree();
    tovik::walk_tree(ctx, none);
    EXPECT_EQ("", none.calls);
}

} // namespace
