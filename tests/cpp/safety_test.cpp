// Misuse that once compiled and read freed memory: an index asked after its
// context changed or went away, and nodes released while iterating over
// their list. Run under AddressSanitizer by the sanitize build, where a read
// of a released block fails the test.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cpp_support.hpp"
#include "tovik.hpp"

namespace {

using tovik_test::dump_tree;
using tovik_test::TrackingAllocator;

constexpr std::string_view kConfig =
    "top = 1\n[net]\nport = 80\nhost = example\n[net.tls]\non = yes\n";

using CppSafety = tovik_test::TrackedContextTest;

void expect_answers(const tovik::index &idx, const tovik::context &ctx) {
    EXPECT_TRUE(idx.current());
    EXPECT_EQ(ctx.find("net.port"), idx.find("net.port"));
    EXPECT_EQ(ctx.find_record("top"), idx.find_record("top"));
    EXPECT_TRUE(idx.find("net.port"));
}

// A stale index fails its assertion where assertions are on, and gives the
// empty answer where they are not; either way it reads nothing it pointed at.
void expect_refuses(const tovik::index &idx) {
    EXPECT_FALSE(idx.current());
#ifdef NDEBUG
    EXPECT_FALSE(idx.find("net.port"));
    EXPECT_FALSE(idx.find(tovik::node(), "net"));
    EXPECT_FALSE(idx.find_record("net.port"));
    EXPECT_FALSE(idx.find_record("top"));
#else
    EXPECT_DEATH(idx.find("net.port"), "context changed");
    EXPECT_DEATH(idx.find_record("top"), "context changed");
#endif
}

struct Change {
    const char *title;
    void (*apply)(tovik::context &);
};

const Change kChanges[] = {
    {"free_node on a node the index holds", [](tovik::context &c) { c.free_node(c.find("net")); }},
    {"free_node through an iterator", [](tovik::context &c) { c.free_node(c.roots().begin()); }},
    {"free_tree", [](tovik::context &c) { c.free_tree(); }},
    {"clear, then the same parse",
     [](tovik::context &c) {
         c.clear();
         c.parse(kConfig);
     }},
    {"a parse that adds records", [](tovik::context &c) { c.parse("[net]\nport = 81\n"); }},
    {"add_subnode", [](tovik::context &c) { c.add_subnode({}, "new"); }},
    {"add_valuenode", [](tovik::context &c) { c.add_valuenode(c.find("net"), "new", "1"); }},
    {"find_or_add of a new path", [](tovik::context &c) { c.find_or_add({}, "net.a.b"); }},
    {"a move onto the context", [](tovik::context &c) { c = tovik::context(); }},
    {"a move out to a context that is gone",
     [](tovik::context &c) { tovik::context taken(std::move(c)); }},
};

TEST(CppIndexStaleness, EveryChangeThroughTheContextMakesItRefuse) {
    for (const Change &change : kChanges) {
        SCOPED_TRACE(change.title);
        TrackingAllocator heap;
        {
            tovik::context ctx = tovik_test::tracked_context(heap);
            ASSERT_TRUE(ctx.parse(kConfig));
            tovik::index idx(ctx);
            expect_answers(idx, ctx);
            std::uint64_t before = ctx.changes();
            change.apply(ctx);
            EXPECT_NE(before, ctx.changes());
            expect_refuses(idx);

            tovik::index again(ctx);
            EXPECT_TRUE(again.current()) << "a new index answers again";
            EXPECT_EQ(ctx.find("net.tls.on"), again.find("net.tls.on"));
        }
        tovik_test::expect_all_released(heap);
    }
}

TEST(CppIndexStaleness, OutlivingItsContextRefuses) {
    std::optional<tovik::context> ctx(std::in_place);
    ASSERT_TRUE(ctx->parse(kConfig));
    tovik::index idx(*ctx);
    ctx.reset();
    expect_refuses(idx);
}

TEST(CppIndexStaleness, LookupsAndMissesLeaveTheCountAlone) {
    tovik::context ctx;
    ASSERT_TRUE(ctx.parse(kConfig));
    tovik::index idx(ctx);
    const tovik::context &reader = ctx;
    reader.find("net.missing");
    reader.find_record("none");
    ctx.free_node(tovik::node());
    for (tovik::record r : reader.records())
        reader.find_child({}, r.name());
    expect_answers(idx, ctx);
}

// Copies and moves of indexes, and moves of the context, keep every index
// linked to the one context it was built over.
TEST(CppIndexStaleness, CopiesFollowTheContextThroughMovesAndGoStaleTogether) {
    std::optional<tovik::context> source(std::in_place);
    ASSERT_TRUE(source->parse(kConfig));
    std::optional<tovik::index> first(std::in_place, *source);
    tovik::index second(*first);
    tovik::index third(std::move(*first));
    tovik::index assigned(*source);
    assigned = second;
    first.reset(); // unlinked from the middle of the context's list

    tovik::context target(std::move(*source));
    source.reset();
    for (const tovik::index *idx : {&second, &third, &assigned})
        expect_answers(*idx, target);

    target.parse("extra = 1\n");
    for (const tovik::index *idx : {&second, &third, &assigned})
        expect_refuses(*idx);
    second = tovik::index(target);
    expect_answers(second, target);
    EXPECT_EQ(target.find_record("extra"), second.find_record("extra"));
}

TEST_F(CppSafety, ReleasingWhileIteratingReturnsTheNextPosition) {
    ASSERT_TRUE(ctx.parse("[a]\nk1 = drop\nk2 = keep\nk3 = drop\nk4 = drop\n"
                          "[b]\nx = 1\n[c]\ny.z = 2\n[d]\nw = 3\n"));
    tovik::node a = ctx.find("a");
    for (auto it = a.children().begin(); it != a.children().end();)
        it = it->value() == "drop" ? ctx.free_node(it) : std::next(it);
    EXPECT_EQ("a{k2=keep} b{x=1} c{y{z=2}} d{w=3}", dump_tree(ctx.raw()));

    // Root nodes with their subtrees, the last one included.
    for (auto it = ctx.roots().begin(); it != ctx.roots().end();)
        it = it->name() != "b" ? ctx.free_node(it) : std::next(it);
    EXPECT_EQ("b{x=1}", dump_tree(ctx.raw()));

    auto only = ctx.roots().begin();
    EXPECT_EQ(ctx.roots().end(), ctx.free_node(only)) << "the last node gives the end";
    EXPECT_TRUE(ctx.roots().empty());
}

TEST_F(CppSafety, ReleasingANodeLeavesIteratorsElsewhereValid) {
    ASSERT_TRUE(ctx.parse("a = 1\nb = 2\nc.d = 3\ne = 4\n"));
    auto on_c = std::next(ctx.roots().begin(), 2);
    ctx.free_node(ctx.find("a"));
    ctx.free_node(ctx.find("e"));
    EXPECT_EQ("c", on_c->name());
    EXPECT_EQ(ctx.roots().end(), std::next(on_c));
    EXPECT_EQ("b=2 c{d=3}", dump_tree(ctx.raw()));
}

} // namespace
