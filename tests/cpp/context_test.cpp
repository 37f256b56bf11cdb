// The owning context: construction with each kind of allocator, moves,
// parsing and tree edits through it, and release.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cpp_support.hpp"
#include "tovik.hpp"

namespace {

using tovik_test::dump_tree;
using tovik_test::expect_all_released;
using tovik_test::expect_sound;
using tovik_test::Records;
using tovik_test::records_of;
using tovik_test::tracked_context;
using tovik_test::TrackingAllocator;

// The four records are top, net.port, net.host and net.tls.on. The [net.tls] header nests tls
// under net.
constexpr std::string_view kConfig =
    "top = 1\n[net]\nport = 80\nhost = example\n[net.tls]\non = yes\n";
constexpr std::string_view kConfigTree = "top=1 net{port=80 host=example tls{on=yes}}";

using CppTrackedContext = tovik_test::TrackedContextTest;

// Overloads that take the owning context and pass its C context to the shared helpers.
Records records_of(tovik::context &ctx) { return records_of(ctx.raw()); }
std::string tree_of(tovik::context &ctx) { return dump_tree(ctx.raw()); }

TEST(CppContext, DefaultContextParsesWithMalloc) {
    tovik::context ctx;
    ASSERT_TRUE(ctx.parse(kConfig));
    EXPECT_EQ(kConfigTree, tree_of(ctx));
    EXPECT_EQ(4u, records_of(ctx).size());
}

TEST_F(CppTrackedContext, ParseTellsCompleteFromRefused) {
    // The literal "" has storage, so it is an empty buffer. A default string_view has null data
    // and is refused like a null buffer.
    EXPECT_EQ(tovik::parse_status::complete, ctx.parse(""));
    EXPECT_EQ(tovik::parse_status::refused, ctx.parse(std::string_view()))
        << "a view without storage is a null buffer";
    EXPECT_TRUE(ctx.parse("a = 1\n"));
    EXPECT_EQ((Records{{"a", "1"}}), records_of(ctx));

    // A context without an alloc_fn refuses every parse and node creation, yet still passes the
    // invariant check.
    tovik::context no_allocator(nullptr, nullptr, nullptr);
    EXPECT_EQ(tovik::parse_status::refused, no_allocator.parse("a = 1\n"));
    EXPECT_FALSE(no_allocator.parse("a = 1\n"));
    EXPECT_FALSE(no_allocator.add_subnode({}, "a"));
    EXPECT_TRUE(no_allocator.records().empty());
    EXPECT_TRUE(no_allocator.roots().empty());
    EXPECT_EQ("", tovik_test::invariant_violations(*no_allocator.raw()));
}

// The C call returns success when it stopped short; the layer, which sees
// every request of the call, must not. Each refusal is of a different pass:
// a record while scanning, a node while filing, a replacing leaf.
TEST_F(CppTrackedContext, ParseStoppedShortIsOutOfMemory) {
    for (size_t refused : {2u, 4u, 7u}) {
        SCOPED_TRACE("request " + std::to_string(refused) + " of the call refused");
        // Each round starts from the same content: clear, then a fresh x = 0.
        ctx.clear();
        ASSERT_TRUE(ctx.parse("x = 0\n"));
        heap.refuse_request(refused);
        // The three records s.a, s.b and s.x are scanned first, then filed under s with replace
        // on.
        tovik::parse_result result = ctx.parse("[s]\na = 1\nb = 2\nx = 1\n", {}, tovik::replace);
        EXPECT_EQ(tovik::parse_status::out_of_memory, result);
        EXPECT_FALSE(result);
        EXPECT_EQ(tovik::parse_status::complete, ctx.parse("c = 3\n"))
            << "the next call starts with a clean slate";
    }
}

TEST_F(CppTrackedContext, FindOrAddReusesAndMakesPathNodes) {
    ASSERT_TRUE(ctx.parse("[a]\nb = 1\n"));
    // Leading, doubled and trailing dots give empty segments, which are skipped, so the path is a,
    // b, c.
    std::optional<tovik::node> made = ctx.find_or_add({}, ".a..b.c.");
    ASSERT_TRUE(made && *made);
    EXPECT_EQ("a{b=1{c}}", tree_of(ctx)) << "a and b reused, c made";
    EXPECT_EQ(*made, ctx.find("a.b.c"));
    EXPECT_EQ(made, ctx.find_or_add(ctx.find("a"), "b.c")) << "found from a node";
    // With no segment, the result is an engaged optional holding an empty node, which stands for
    // the root.
    std::optional<tovik::node> none = ctx.find_or_add({}, "..");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << "no segment: the root itself";

    // Node x is granted and y is refused. The result is nullopt, and x is not rolled back.
    heap.refuse_request(2);
    EXPECT_EQ(std::nullopt, ctx.find_or_add({}, "a.x.y")) << "the second new node is refused";
    EXPECT_EQ("a{b=1{c} x}", tree_of(ctx)) << "the first stays";
}

TEST_F(CppTrackedContext, ParseGraftsUnderAParentAndPassesFlags) {
    tovik::node p = ctx.add_subnode({}, "p");
    ASSERT_TRUE(p);
    // Without the flag the first port value stays; with replace the second call overwrites it.
    ASSERT_TRUE(ctx.parse("[net]\nport = 80\nport = 81\n", p));
    EXPECT_EQ("p{net{port=80}}", tree_of(ctx));
    ASSERT_TRUE(ctx.parse("[net]\nport = 82\n", p, tovik::replace));
    EXPECT_EQ("p{net{port=82}}", tree_of(ctx));
}

TEST(CppContext, DestructorReleasesEveryBlockOnce) {
    TrackingAllocator heap;
    {
        // The context is built on the tracking heap; leaving the block must release each block
        // exactly once.
        tovik::context ctx = tracked_context(heap);
        ASSERT_TRUE(ctx.parse(kConfig));
        ctx.add_valuenode(ctx.find("net"), "extra", "x");
        EXPECT_EQ(heap.granted.size(), heap.live_blocks());
    }
    EXPECT_EQ(heap.granted.size(), heap.released.size());
    expect_all_released(heap);
}

TEST_F(CppTrackedContext, TreeEditsFreeNodeFreeTreeAndClear) {
    ASSERT_TRUE(ctx.parse(kConfig));

    // A failed find gives an empty node, and freeing an empty node is a no-op.
    ctx.free_node(ctx.find("missing"));
    EXPECT_EQ(kConfigTree, tree_of(ctx)) << "an empty node must release nothing";

    ctx.free_node(ctx.find("net.tls"));
    EXPECT_EQ("top=1 net{port=80 host=example}", tree_of(ctx));

    // free_tree drops the nodes only; the records stay until clear.
    ctx.free_tree();
    EXPECT_TRUE(ctx.roots().empty());
    EXPECT_EQ(4u, records_of(ctx).size()) << "records are not part of the tree";

    ctx.clear();
    EXPECT_TRUE(ctx.records().empty());
    EXPECT_EQ(0u, heap.live_blocks());
    ASSERT_TRUE(ctx.parse("again = 1\n"));
    EXPECT_EQ("again=1", tree_of(ctx));
}

TEST_F(CppTrackedContext, AddedNodesAndTheirViews) {
    tovik::node a = ctx.add_subnode({}, "a");
    tovik::node b = ctx.add_valuenode(a, "b", "2");
    // An empty value is stored as a value. A null view, checked below, is refused instead.
    tovik::node empty_value = ctx.add_valuenode(a, "e", "");
    ASSERT_TRUE(a && b && empty_value);
    EXPECT_EQ("a{b=2 e=}", tree_of(ctx));

    EXPECT_EQ(std::nullopt, a.value());
    EXPECT_EQ(std::optional<std::string_view>("2"), b.value());
    ASSERT_TRUE(empty_value.value().has_value()) << "an empty value is still a value";
    EXPECT_TRUE(empty_value.value()->empty());

    EXPECT_FALSE(a.parent());
    EXPECT_EQ(a, b.parent());
    // The wrapper's raw pointer is the same node the C lookup returns.
    EXPECT_EQ(b.raw(), tovik_find_tree_node(ctx.raw(), a.raw(), "b", 1));
    EXPECT_EQ(a, ctx.find_child({}, "a"));

    EXPECT_FALSE(ctx.add_subnode(a, std::string_view())) << "null name";
    EXPECT_FALSE(ctx.add_valuenode(a, "v", std::string_view())) << "null value";
    EXPECT_EQ("a{b=2 e=}", tree_of(ctx));
}

// What a failed lookup returns can be read without a test first: empty
// texts, no value, no children and no parent.
TEST_F(CppTrackedContext, EmptyViewsReadAsEmpty) {
    ASSERT_TRUE(ctx.parse("[net]\nport = 1\n"));
    tovik::node missing = ctx.find("net.nope");
    tovik::record missing_record = ctx.find_record("net.nope");
    ASSERT_FALSE(missing);
    ASSERT_FALSE(missing_record);
    EXPECT_EQ("", missing.name());
    EXPECT_EQ(std::nullopt, missing.value());
    EXPECT_TRUE(missing.children().empty());
    EXPECT_FALSE(missing.parent());
    EXPECT_EQ("", missing_record.name());
    EXPECT_EQ("", missing_record.value());
    // A failed record lookup still gives a text with non-null data.
    EXPECT_NE(nullptr, missing_record.value().data()) << "an empty text, not a null one";
}

TEST_F(CppTrackedContext, ViewsGiveTextsOfTheirFullLength) {
    using namespace std::string_view_literals;
    // The sv literals keep their embedded NULs. Names and values are counted by length, not by
    // terminator, so "s\0t" and "k\0x" join into "s\0t.k\0x".
    ASSERT_TRUE(ctx.parse("[s\0t]\nk\0x = \"v\0w\"\n"sv));
    ASSERT_EQ(1, std::distance(ctx.records().begin(), ctx.records().end()));
    tovik::record r = *ctx.records().begin();
    EXPECT_EQ("s\0t.k\0x"sv, r.name());
    EXPECT_EQ("v\0w"sv, r.value());
    // The record's link is the first entry of the records list.
    EXPECT_EQ(ctx.raw()->records.next, &r.raw()->link);

    tovik::node leaf = ctx.find("s\0t.k\0x"sv);
    ASSERT_TRUE(leaf);
    EXPECT_EQ("k\0x"sv, leaf.name());
    EXPECT_EQ(std::optional<std::string_view>("v\0w"sv), leaf.value());
    EXPECT_EQ("s\0t"sv, leaf.parent().name());
}

TEST(CppContext, ArenaWithoutReleaseCallback) {
    alignas(std::max_align_t) static unsigned char arena[4096];
    struct Bump {
        size_t used = 0;
        static void *alloc(void *user, size_t size) {
            Bump &bump = *static_cast<Bump *>(user);
            // Rounds used up to the next multiple of max_align_t. For example, with 16-byte
            // alignment, 40 becomes 48.
            size_t start =
                (bump.used + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
            // A request that does not fit in what remains of the 4096 bytes gets nullptr, which
            // the library treats as a refusal.
            if (size > sizeof arena - start)
                return nullptr;
            bump.used = start + size;
            return arena + start;
        }
    } bump;
    tovik::context ctx(Bump::alloc, nullptr, &bump);
    ASSERT_TRUE(ctx.parse(kConfig));
    EXPECT_EQ(kConfigTree, tree_of(ctx));
    ctx.clear();
    // With no free callback, clear releases nothing, so all four records remain.
    EXPECT_EQ(4u, records_of(ctx).size()) << "without a release callback nothing is released";
    EXPECT_GT(bump.used, 0u);
}

// Tells whether a pointer lies inside the tovik_ctx struct, where the list sentinels live.
bool points_into(const void *p, const tovik::context &ctx) {
    auto at = reinterpret_cast<std::uintptr_t>(p),
         start = reinterpret_cast<std::uintptr_t>(ctx.raw());
    return at >= start && at < start + sizeof(tovik_ctx);
}

// Moves. The source and the target have separate allocators, so every block
// must go back to the allocator it came from, whichever object holds it.
struct MoveCase {
    const char *name;
    // Source and target are parsed with separate heaps, so each block's allocator can be checked
    // after the move.
    std::string_view source; // what the source holds before the move
    bool assign;             // move-assign instead of move-construct
    std::string_view target; // what an assigned-to target held
};

const MoveCase kMoveCases[] = {
    {"construct from empty", "", false, ""},
    {"construct from full", kConfig, false, ""},
    {"assign empty to empty", "", true, ""},
    {"assign full to empty", kConfig, true, ""},
    {"assign empty to full", "", true, "old = 1\n[o]\nx = 2\n"},
    {"assign full to full", kConfig, true, "old = 1\n[o]\nx = 2\n"},
};

void PrintTo(const MoveCase &c, std::ostream *out) { *out << c.name; }

class CppContextMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(CppContextMove, ListsFollowTheObjectAndBothStayUsable) {
    const MoveCase &c = GetParam();
    TrackingAllocator source_heap, target_heap;
    {
        tovik::context source = tracked_context(source_heap);
        ASSERT_TRUE(source.parse(c.source));
        Records records_before = records_of(source);
        std::string tree_before = tree_of(source);

        std::optional<tovik::context> moved_to;
        if (c.assign) {
            // The target first gets content of its own from target_heap, so the assignment must
            // release that content into target_heap.
            moved_to.emplace(tracked_context(target_heap));
            ASSERT_TRUE(moved_to->parse(c.target));
            *moved_to = std::move(source);
            EXPECT_EQ(0u, target_heap.live_blocks()) << "the target's old content is released";
        } else {
            moved_to.emplace(std::move(source));
        }
        tovik::context &target = *moved_to;

        expect_sound(target, source_heap);
        expect_sound(source, source_heap);
        // The mark must be rebased: if it still named the source's sentinel, the next parse on the
        // target would start from the wrong list.
        EXPECT_FALSE(points_into(target.raw()->mark, source))
            << "the parse mark still names the source";
        EXPECT_EQ(records_before, records_of(target));
        EXPECT_EQ(tree_before, tree_of(target));
        EXPECT_TRUE(source.records().empty());
        EXPECT_TRUE(source.roots().empty());

        // The target keeps growing its lists from the moved sentinels.
        ASSERT_TRUE(target.parse("[later]\nk = v\n"));
        ASSERT_TRUE(target.add_valuenode({}, "added", "1"));
        expect_sound(target, source_heap);
        EXPECT_EQ("v", target.find_record("later.k").value());
        EXPECT_EQ("1", *target.find("added").value());
        EXPECT_EQ(records_before.size() + 1, records_of(target).size());
        // Parsing and adding on the target draw from source_heap, because the allocator moved
        // together with the content.
        EXPECT_EQ(0u, target_heap.live_blocks())
            << "the target allocates with the source's allocator";

        // The source starts over with its own allocator.
        ASSERT_TRUE(source.parse("fresh = 1\n"));
        EXPECT_EQ("fresh=1", tree_of(source));
        expect_sound(source, source_heap);

        target.clear();
        EXPECT_TRUE(target.records().empty());
        expect_sound(target, source_heap);
    }
    // Leaving the block destroys both contexts; every block must then be back in the heap it came
    // from.
    expect_all_released(source_heap);
    expect_all_released(target_heap);
}

INSTANTIATE_TEST_SUITE_P(Cases, CppContextMove, ::testing::ValuesIn(kMoveCases),
                         [](const ::testing::TestParamInfo<MoveCase> &info) {
                             // Spaces become underscores in the generated test names.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(CppTrackedContext, SelfMoveAssignmentKeepsTheContent) {
    ASSERT_TRUE(ctx.parse(kConfig));
    tovik::context &same = ctx;
    // Moving the context into itself through a reference must keep its content.
    ctx = std::move(same);
    EXPECT_EQ(kConfigTree, tree_of(ctx));
}

TEST(CppContext, ViewsAndIndexSurviveAMove) {
    tovik::context source;
    ASSERT_TRUE(source.parse(kConfig));
    tovik::node port = source.find("net.port");
    tovik::record top = source.find_record("top");
    // The node and record views, and the index, are taken before the move.
    tovik::index idx(source);

    tovik::context target(std::move(source));
    // Nodes and records are separate heap blocks and do not move, so views taken before the move
    // still match the target's lookups.
    EXPECT_EQ(port, target.find("net.port"));
    EXPECT_EQ(top, target.find_record("top"));
    EXPECT_EQ(port, idx.find("net.port"));
    EXPECT_EQ(top, idx.find_record("top"));
    EXPECT_EQ("80", *port.value());
}

// A std::pmr resource that checks every release against its request and can
// refuse, by throwing as resources do, from a chosen request on.
class CountingResource : public std::pmr::memory_resource {
  public:
    struct Request {
        size_t bytes;
        size_t alignment;
    };
    std::vector<Request> requests;
    std::map<void *, Request> live;
    size_t mismatched_releases = 0;
    // With refuse_from at 2, requests 0 and 1 succeed and every later one throws.
    size_t refuse_from = SIZE_MAX; // 0-based request number

  private:
    void *do_allocate(size_t bytes, size_t alignment) override {
        requests.push_back({bytes, alignment});
        if (requests.size() > refuse_from)
            throw std::bad_alloc();
        void *block = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        live[block] = {bytes, alignment};
        return block;
    }
    void do_deallocate(void *block, size_t bytes, size_t alignment) override {
        auto it = live.find(block);
        // A release with an unknown block, size or alignment is counted and not passed to the
        // upstream resource.
        if (it == live.end() || it->second.bytes != bytes || it->second.alignment != alignment) {
            ++mismatched_releases;
            return;
        }
        live.erase(it);
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override {
        // Two resources are equal only when they are the same object.
        return this == &other;
    }
};

bool aligned(const void *p, size_t alignment) {
    return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

TEST(CppContextPmr, EveryBlockIsReturnedWithItsSizeAndAlignment) {
    CountingResource resource;
    TrackingAllocator heap; // the same input through plain callbacks, for the C block sizes
    {
        tovik::context pmr_ctx(&resource);
        tovik::context c_ctx = tracked_context(heap);
        ASSERT_TRUE(pmr_ctx.parse(kConfig));
        ASSERT_TRUE(c_ctx.parse(kConfig));
        EXPECT_EQ(kConfigTree, tree_of(pmr_ctx));

        ASSERT_EQ(heap.requests.size(), resource.requests.size());
        for (size_t i = 0; i < heap.requests.size(); ++i) {
            // Each resource request is the C-side size plus alignof(std::max_align_t), made at
            // that alignment.
            EXPECT_EQ(heap.requests[i] + alignof(std::max_align_t), resource.requests[i].bytes)
                << i;
            EXPECT_EQ(alignof(std::max_align_t), resource.requests[i].alignment) << i;
        }
        for (tovik::record r : pmr_ctx.records())
            EXPECT_TRUE(aligned(r.raw(), alignof(std::max_align_t)));
        for (const auto &entry : tovik_test::paths_below(pmr_ctx))
            EXPECT_TRUE(aligned(entry.node.raw(), alignof(std::max_align_t)));

        pmr_ctx.free_node(pmr_ctx.find("net.tls"));
        // Freeing net.tls gives back exactly two blocks, tls and on.
        EXPECT_EQ(resource.requests.size() - 2, resource.live.size());
    }
    EXPECT_TRUE(resource.live.empty());
    EXPECT_EQ(0u, resource.mismatched_releases);
}

TEST(CppContextPmr, AThrowingResourceIsARefusedAllocation) {
    CountingResource resource;
    resource.refuse_from = 2; // two records, then nothing
    {
        tovik::context ctx(&resource);
        EXPECT_EQ(tovik::parse_status::out_of_memory, ctx.parse("a = 1\nb = 2\nc = 3\n"));
        EXPECT_EQ((Records{{"a", "1"}, {"b", "2"}}), records_of(ctx));
        // Every request after the second throws, so no node can be filed and the later add_subnode
        // fails too.
        EXPECT_TRUE(ctx.roots().empty());
        EXPECT_FALSE(ctx.add_subnode({}, "n"));
    }
    EXPECT_TRUE(resource.live.empty());
    EXPECT_EQ(0u, resource.mismatched_releases);

    // The null memory resource throws on every request, so not even the first record is kept.
    tovik::context refusing(std::pmr::null_memory_resource());
    EXPECT_EQ(tovik::parse_status::out_of_memory, refusing.parse(kConfig));
    EXPECT_TRUE(refusing.records().empty());
}

TEST(CppContextPmr, MonotonicBufferHoldsEverything) {
    alignas(std::max_align_t) static std::byte buffer[16384];
    // The null upstream makes anything over 16 KiB a refusal. Release is a no-op here, so the
    // parse after clear draws further into the buffer.
    std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer,
                                              std::pmr::null_memory_resource());
    tovik::context ctx(&arena);
    ASSERT_TRUE(ctx.parse(kConfig));
    ASSERT_TRUE(ctx.parse("[net]\nport = 81\n", {}, tovik::replace));
    // With replace, the replaced port ends up after host and tls.
    EXPECT_EQ("top=1 net{host=example tls{on=yes} port=81}", tree_of(ctx));
    auto inside = [&](const void *p) { return p >= buffer && p < buffer + sizeof buffer; };
    for (tovik::record r : ctx.records())
        EXPECT_TRUE(inside(r.raw()));
    for (const auto &entry : tovik_test::paths_below(ctx))
        EXPECT_TRUE(inside(entry.node.raw()));
    ctx.clear();
    ASSERT_TRUE(ctx.parse("again = 1\n"));
    EXPECT_EQ("again=1", tree_of(ctx));
}

TEST(CppContextPmr, MoveAssignmentCarriesTheResource) {
    CountingResource resource;
    TrackingAllocator heap;
    {
        tovik::context target = tracked_context(heap);
        ASSERT_TRUE(target.parse("old = 1\n"));
        tovik::context source(&resource);
        ASSERT_TRUE(source.parse(kConfig));
        // The target's old block goes back to heap, and later parses draw from the moved resource.
        target = std::move(source);
        EXPECT_EQ(0u, heap.live_blocks());
        ASSERT_TRUE(target.parse("more = 1\n"));
        EXPECT_EQ(0u, heap.live_blocks()) << "the moved context allocates from the resource";
    }
    EXPECT_TRUE(resource.live.empty());
    EXPECT_EQ(0u, resource.mismatched_releases);
    expect_all_released(heap);
}

} // namespace
