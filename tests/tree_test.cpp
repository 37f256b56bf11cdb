// Tree nodes: block layout, lookups, iteration, release order, null
// arguments, sizes that would not fit in size_t, and very deep subtrees.
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "block_size.hpp"
#include "tracking_allocator.hpp"

namespace {

using namespace std::string_literals;
using tovik_test::ContextTest;
using tovik_test::list_is_empty;
using tovik_test::TrackingAllocator;

// Size of the fixed fields of a node. Each block is kFixed plus the text bytes, and the name text
// starts right after these fields.
constexpr size_t kFixed = sizeof(tovik_tree_node);

// A context whose release callback checks, for every node it receives, that
// the node has no children left and is no longer in its sibling list, and
// that the rest of the context is still whole. Nodes get labels when they are
// made, so release orders read as names.
class TreeTest : public ContextTest {
  protected:
    // The base SetUp has already initialised ctx on the shared heap. This second tovik_init must
    // come after it, and replaces the callbacks with this fixture's forwarders and `this` as user
    // data. Blocks still come from the same heap, but every release first passes through
    // check_released_node.
    void SetUp() override {
        ContextTest::SetUp();
        ASSERT_EQ(0, tovik_init(&ctx, &TreeTest::alloc, &TreeTest::release, this));
    }
    // check_released_node casts every released block to tovik_tree_node. Once tovik_deinit in the
    // base TearDown releases records as well, that cast would read a record as a node, so checking
    // stops first.
    void TearDown() override {
        checking_ = false; // records are released too from here on
        ContextTest::TearDown();
    }

    // `user` is the TreeTest given to tovik_init. Forwarding to its heap keeps requests, sizes and
    // live blocks recorded exactly as the base fixture expects.
    static void *alloc(void *user, size_t size) {
        return TrackingAllocator::alloc(&static_cast<TreeTest *>(user)->heap, size);
    }
    // The check runs before the block goes back to the heap, while the node's memory can still be
    // read.
    static void release(void *user, void *block) {
        auto *self = static_cast<TreeTest *>(user);
        if (self->checking_)
            self->check_released_node(static_cast<tovik_tree_node *>(block));
        TrackingAllocator::release(&self->heap, block);
    }

    // The node's own link pointers are read, and the neighbours they name must no longer point
    // back at it. The whole-context invariant check on every release catches a free that releases
    // a node before relinking its siblings or emptying its children.
    void check_released_node(tovik_tree_node *node) {
        EXPECT_TRUE(list_is_empty(node->children))
            << label_of(node) << " is released while it still has children";
        EXPECT_TRUE(node->link.prev->next != &node->link && node->link.next->prev != &node->link)
            << label_of(node) << " is still linked when it is released";
        EXPECT_EQ("", tovik_test::invariant_violations(ctx, heap))
            << "when " << label_of(node) << " is released";
    }

    // Adds a child without a value and labels it by address, so released blocks can later be
    // named. A failed add is reported but not fatal.
    tovik_tree_node *sub(tovik_tree_node *parent, std::string_view name) {
        tovik_tree_node *node = tovik_add_subnode(&ctx, parent, name.data(), name.size());
        EXPECT_NE(nullptr, node) << "add_subnode " << name;
        labels_[node] = std::string(name);
        return node;
    }
    // Like sub, but for a node with a value.
    tovik_tree_node *val(tovik_tree_node *parent, std::string_view name, std::string_view value) {
        tovik_tree_node *node =
            tovik_add_valuenode(&ctx, parent, name.data(), name.size(), value.data(), value.size());
        EXPECT_NE(nullptr, node) << "add_valuenode " << name;
        labels_[node] = std::string(name);
        return node;
    }
    // Gives "?" for any block never labelled, such as records or nodes made by parse before
    // label() is called.
    std::string label_of(const void *node) const {
        auto it = labels_.find(node);
        return it == labels_.end() ? "?" : it->second;
    }
    // Labels nodes not made through sub or val, for example a node that parse created.
    void label(const void *node, std::string name) { labels_[node] = std::move(name); }
    // heap.released is in release order, so this list reads as the order of releases by name.
    std::vector<std::string> released_labels() const {
        std::vector<std::string> out;
        for (void *block : heap.released)
            out.push_back(label_of(block));
        return out;
    }

  private:
    // On from construction until TearDown; the check applies to every release made during the test
    // body.
    bool checking_ = true;
    // Keyed by block address. If an address is reused by a later node, sub and val overwrite its
    // label.
    std::map<const void *, std::string> labels_;
};

using Labels = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Block size and layout

struct BlockCase {
    // Test name suffix used by the instantiation below.
    const char *label;
    std::string name;
    std::optional<std::string> value; // none: a node without value
    // The cases fit one rule: each text takes its length plus a NUL, rounded up to a multiple of
    // 4. For example, "abcd" needs 5 and takes 8, "abc" takes 4, and a 6-byte value takes 8.
    size_t text_bytes;                // block size minus the fixed fields
};

// Lets GoogleTest print a case by its label alone in failure messages.
void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.label; }

// Uses the plain ContextTest, so the leak and invariant checks apply at the end but releases are
// not checked one by one.
class NodeBlockTest : public ContextTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(NodeBlockTest, BlockHoldsBothTextsRightAfterTheFixedFields) {
    const BlockCase &c = GetParam();
    // p and its child `first` are made first so the node under test is appended after an existing
    // sibling.
    tovik_tree_node *p = tovik_add_subnode(&ctx, nullptr, "p", 1);
    ASSERT_NE(nullptr, p);
    tovik_tree_node *first = tovik_add_subnode(&ctx, p, "first", 5);
    ASSERT_NE(nullptr, first);

    tovik_tree_node *node = c.value ? tovik_add_valuenode(&ctx, p, c.name.data(), c.name.size(),
                                                          c.value->data(), c.value->size())
                                    : tovik_add_subnode(&ctx, p, c.name.data(), c.name.size());
    ASSERT_NE(nullptr, node);

    // Exactly three requests means one block per node and nothing else allocated; the last request
    // is the node under test.
    ASSERT_EQ(3u, heap.requests.size());
    // The size asked for and the size the heap granted must both equal the fixed part plus the
    // text areas.
    EXPECT_EQ(kFixed + c.text_bytes, heap.requests.back());
    EXPECT_EQ(kFixed + c.text_bytes, heap.size_of(node));

    // The text area begins immediately past the fixed fields of the same block.
    char *text_area = reinterpret_cast<char *>(node) + kFixed;
    EXPECT_EQ(text_area, node->name);
    ASSERT_EQ(c.name.size(), node->name_len);
    // Compared by length, not strlen, because one case keeps a NUL inside the name and the value.
    EXPECT_EQ(c.name, std::string(node->name, node->name_len));
    // The name is stored with a length but still NUL-terminated.
    EXPECT_EQ('\0', node->name[node->name_len]);
    if (c.value) {
        // The value starts after the name's rounded area. For name "ab" that is 4 bytes in; for
        // "abcdefgh" it is 12 bytes in.
        EXPECT_EQ(text_area + tovik_test::text_area(c.name.size()), node->value);
        ASSERT_EQ(c.value->size(), node->value_len);
        EXPECT_EQ(*c.value, std::string(node->value, node->value_len));
        EXPECT_EQ('\0', node->value[node->value_len]);
    } else {
        // A node without a value has a null pointer and zero length. An empty value instead has a
        // real pointer, as the next test shows.
        EXPECT_EQ(nullptr, node->value);
        EXPECT_EQ(0u, node->value_len);
    }

    EXPECT_EQ(p, node->parent);
    EXPECT_TRUE(list_is_empty(node->children));
    // Appended after `first`, last in p's children.
    EXPECT_EQ(&node->link, first->link.next);
    EXPECT_EQ(&node->link, p->children.prev);
}

// The s-suffixed literals keep embedded NULs, so "a\0\xff"s is three bytes. The lambda names each
// instance by its label.
INSTANTIATE_TEST_SUITE_P(
    Sizes, NodeBlockTest,
    ::testing::Values(BlockCase{"four_byte_name_no_value", "abcd", std::nullopt, 8},
                      BlockCase{"two_byte_name_six_byte_value", "ab", "abcdef"s, 4 + 8},
                      BlockCase{"two_byte_name_empty_value", "ab", ""s, 4 + 4},
                      BlockCase{"three_byte_name_no_value", "abc", std::nullopt, 4},
                      BlockCase{"empty_name_no_value", "", std::nullopt, 4},
                      BlockCase{"empty_name_empty_value", "", ""s, 4 + 4},
                      BlockCase{"seven_byte_name_three_byte_value", "abcdefg", "xyz"s, 8 + 4},
                      BlockCase{"eight_byte_name_four_byte_value", "abcdefgh", "wxyz"s, 12 + 8},
                      BlockCase{"nul_and_high_bytes_kept", "a\0\xff"s, "\0v\x80\0"s, 4 + 8}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return info.param.label; });

TEST_F(TreeTest, ValueNodeNeedsAValueButAcceptsAnEmptyOne) {
    // A null value is refused whether its length is 0 or 3. A null name is refused for both kinds
    // of node.
    EXPECT_EQ(nullptr, tovik_add_valuenode(&ctx, nullptr, "k", 1, nullptr, 0));
    EXPECT_EQ(nullptr, tovik_add_valuenode(&ctx, nullptr, "k", 1, nullptr, 3));
    EXPECT_EQ(nullptr, tovik_add_valuenode(&ctx, nullptr, nullptr, 1, "v", 1));
    EXPECT_EQ(nullptr, tovik_add_subnode(&ctx, nullptr, nullptr, 1));
    // Refusals happen before any block is requested, and the root list stays empty.
    EXPECT_TRUE(heap.requests.empty());
    EXPECT_TRUE(list_is_empty(ctx.tree));

    // A zero length with a real pointer gives an empty string, not NULL.
    tovik_tree_node *node = tovik_add_valuenode(&ctx, nullptr, "k", 1, "ignored", 0);
    ASSERT_NE(nullptr, node);
    ASSERT_NE(nullptr, node->value);
    EXPECT_EQ(0u, node->value_len);
    EXPECT_EQ('\0', node->value[0]);
    // "k=" marks a value node with an empty value; a node without a value would dump as plain "k".
    EXPECT_EQ("k=", tree());
}

// ---------------------------------------------------------------------------
// Lookup

TEST_F(TreeTest, FindComparesLengthAndEveryByte) {
    // The names differ only by length, an inner NUL, high bytes, case, or a dot. b_under_a checks
    // that the search stays on one level.
    tovik_tree_node *a = sub(nullptr, "a");
    tovik_tree_node *ab = sub(nullptr, "ab");
    tovik_tree_node *a_nul_b = sub(nullptr, "a\0b"s);
    tovik_tree_node *a_nul_c = sub(nullptr, "a\0c"s);
    tovik_tree_node *high = sub(nullptr, "\xff\x80");
    tovik_tree_node *upper = sub(nullptr, "A");
    tovik_tree_node *empty = sub(nullptr, "");
    tovik_tree_node *dotted = sub(nullptr, "a.b");
    tovik_tree_node *b_under_a = sub(a, "b");

    struct Query {
        const char *what;
        std::string_view name;
        tovik_tree_node *expected;
    };
    // "abX" with length 2 finds "ab" because only the given length is read. "a\0" with length 2
    // matches neither "a" nor "a\0b", so lengths must match exactly.
    const std::vector<Query> queries = {
        {"one byte", "a", a},
        {"prefix of nothing longer", "ab", ab},
        {"only the given length is read", std::string_view("abX", 2), ab},
        {"NUL inside, first", std::string_view("a\0b", 3), a_nul_b},
        {"NUL inside, second", std::string_view("a\0c", 3), a_nul_c},
        {"NUL inside, no match", std::string_view("a\0d", 3), nullptr},
        {"shorter than every NUL name", std::string_view("a\0", 2), nullptr},
        {"high bytes", "\xff\x80", high},
        {"high byte prefix", "\xff", nullptr},
        {"case kept", "A", upper},
        {"empty name", "", empty},
        {"longer than any name", "abc", nullptr},
        {"a dotted name is one name", "a.b", dotted},
        {"children are not searched", "b", nullptr},
    };
    // SCOPED_TRACE adds q.what to any failure inside this loop iteration.
    for (const Query &q : queries) {
        SCOPED_TRACE(q.what);
        EXPECT_EQ(q.expected, tovik_find_tree_node(&ctx, nullptr, q.name.data(), q.name.size()));
    }
    // A search under `a` sees only a's children: root `a` is not found there.
    EXPECT_EQ(b_under_a, tovik_find_tree_node(&ctx, a, "b", 1));
    EXPECT_EQ(nullptr, tovik_find_tree_node(&ctx, a, "a", 1));
}

TEST_F(TreeTest, FindSearchesOneLevelAndDoesNotSplitDots) {
    tovik_tree_node *x = sub(nullptr, "x");
    tovik_tree_node *y = sub(x, "y");
    sub(y, "z");

    // A dotted query is one literal name, and no root is named "x.y", so nothing is found.
    EXPECT_EQ(nullptr, tovik_find_tree_node(&ctx, nullptr, "x.y", 3));
    EXPECT_EQ(nullptr, tovik_find_tree_node(&ctx, x, "y.z", 3));
    EXPECT_EQ(nullptr, tovik_find_tree_node(&ctx, nullptr, "y", 1));
    EXPECT_EQ(nullptr, tovik_find_tree_node(&ctx, x, "z", 1));
    EXPECT_EQ(y, tovik_find_tree_node(&ctx, x, "y", 1));
}

// Adding a name that already exists appends a second node instead of replacing the first. Find
// returns the earlier one, and iteration visits all three in insertion order; "j" in between shows
// the order is not by name.
TEST_F(TreeTest, SameNameSiblingsAreBothKeptAndFindGivesTheEarlier) {
    tovik_tree_node *p = sub(nullptr, "p");
    tovik_tree_node *first = val(p, "k", "1");
    tovik_tree_node *other = val(p, "j", "0");
    tovik_tree_node *second = val(p, "k", "2");

    EXPECT_EQ(first, tovik_find_tree_node(&ctx, p, "k", 1));
    EXPECT_EQ(first, tovik_kv_tree_iter(&ctx, p, nullptr));
    EXPECT_EQ(other, tovik_kv_tree_iter(&ctx, p, first));
    EXPECT_EQ(second, tovik_kv_tree_iter(&ctx, p, other));
    EXPECT_EQ(nullptr, tovik_kv_tree_iter(&ctx, p, second));
    EXPECT_EQ("p{k=1 j=0 k=2}", tree());
}

// ---------------------------------------------------------------------------
// Iteration

TEST_F(TreeTest, IterWalksOneListAndRejectsAForeignPrev) {
    // With nothing added yet, the root list is empty and iteration gives null at once.
    EXPECT_EQ(nullptr, tovik_kv_tree_iter(&ctx, nullptr, nullptr)) << "empty root list";

    tovik_tree_node *a = sub(nullptr, "a");
    tovik_tree_node *c = sub(a, "c");
    tovik_tree_node *d = sub(a, "d");
    tovik_tree_node *b = sub(nullptr, "b");
    tovik_tree_node *e = val(b, "e", "1");
    tovik_tree_node *f = val(nullptr, "f", "2");

    struct Step {
        const char *what;
        tovik_ctx *context;
        tovik_tree_node *parent;
        tovik_tree_node *prev;
        tovik_tree_node *expected;
    };
    // A null context gives null even with real nodes. `prev` must be in the very list being
    // walked, the direct children of `parent` or the roots when parent is null, or the result is
    // null. A value node can have children, so f gives null only because it has none.
    const std::vector<Step> steps = {
        {"null context", nullptr, nullptr, nullptr, nullptr},
        {"null context with a node", nullptr, a, c, nullptr},
        {"first root", &ctx, nullptr, nullptr, a},
        {"second root", &ctx, nullptr, a, b},
        {"third root", &ctx, nullptr, b, f},
        {"after the last root", &ctx, nullptr, f, nullptr},
        {"first child", &ctx, a, nullptr, c},
        {"second child", &ctx, a, c, d},
        {"after the last child", &ctx, a, d, nullptr},
        {"prev is a child of another node", &ctx, a, e, nullptr},
        {"root list with a child as prev", &ctx, nullptr, c, nullptr},
        {"root list with a deeper child as prev", &ctx, nullptr, e, nullptr},
        {"a root as its own prev", &ctx, a, a, nullptr},
        {"a root as prev under a node", &ctx, a, b, nullptr},
        {"value node without children", &ctx, f, nullptr, nullptr},
        {"subnode without children", &ctx, c, nullptr, nullptr},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.expected, tovik_kv_tree_iter(s.context, s.parent, s.prev));
    }
}

// ---------------------------------------------------------------------------
// Release

TEST_F(TreeTest, FreeReleasesChildrenThenTheNodeAndRelinksItsSiblings) {
    // r1 and r2 around m check that freeing m relinks its siblings in the root list.
    sub(nullptr, "r1");
    tovik_tree_node *m = sub(nullptr, "m");
    val(m, "c1", "1");
    val(m, "c2", "2");
    sub(nullptr, "r2");
    size_t requested = heap.requests.size();

    tovik_free_tree_node(&ctx, m);

    // m's children come back in sibling order, then m itself.
    EXPECT_EQ((Labels{"c1", "c2", "m"}), released_labels());
    EXPECT_EQ("r1 r2", tree());
    // An unchanged request count shows that freeing allocates nothing.
    EXPECT_EQ(requested, heap.requests.size());
}

// Freeing the middle child v also releases v's own child, first; u and w stay linked in order.
TEST_F(TreeTest, FreeOfAMiddleChildKeepsTheOtherChildrenLinked) {
    tovik_tree_node *q = sub(nullptr, "q");
    val(q, "u", "1");
    tovik_tree_node *v = sub(q, "v");
    val(v, "deep", "x");
    val(q, "w", "3");

    tovik_free_tree_node(&ctx, v);

    EXPECT_EQ((Labels{"deep", "v"}), released_labels());
    EXPECT_EQ("q{u=1 w=3}", tree());
}

// Note that value node f has a child g here.
TEST_F(TreeTest, FreeGoesDepthFirstInSiblingOrderChildrenBeforeParents) {
    tovik_tree_node *a = sub(nullptr, "a");
    tovik_tree_node *b = sub(a, "b");
    val(b, "c", "1");
    tovik_tree_node *d = sub(b, "d");
    val(d, "e", "2");
    tovik_tree_node *f = val(a, "f", "3");
    val(f, "g", "4");
    tovik_tree_node *h = sub(nullptr, "h");
    val(h, "i", "5");
    ASSERT_EQ("a{b{c=1 d{e=2}} f=3{g=4}} h{i=5}", tree());

    tovik_free_tree_node(&ctx, a);
    // Post-order trace: a has children b and f; b has c and d; d has e. So the releases go c, then
    // e and d, then b, then g and f, then a.
    EXPECT_EQ((Labels{"c", "e", "d", "b", "g", "f", "a"}), released_labels());
    EXPECT_EQ("h{i=5}", tree());

    // Clears the record of releases so the next list holds only the second free.
    heap.released.clear();
    // A null node frees every root, each subtree children first.
    tovik_free_tree_node(&ctx, nullptr);
    EXPECT_EQ((Labels{"i", "h"}), released_labels());
    EXPECT_TRUE(list_is_empty(ctx.tree));
}

TEST_F(TreeTest, FreeAllReleasesEveryRootAndLeavesRecordsAlone) {
    // Parsing makes both a record and a tree node named k. The tree node gets a label here because
    // sub did not make it.
    ASSERT_EQ(0, parse("k=v\n"));
    tovik_tree_node *k = tovik_find_tree_node(&ctx, nullptr, "k", 1);
    ASSERT_NE(nullptr, k);
    label(k, "k");
    sub(nullptr, "r2");
    val(nullptr, "r3", "3");
    tovik_kv *record = tovik_find_key(&ctx, "k");
    ASSERT_NE(nullptr, record);

    tovik_free_tree_node(&ctx, nullptr);

    // Roots are released in list order. The record is neither released nor unlinked from record
    // lookups.
    EXPECT_EQ((Labels{"k", "r2", "r3"}), released_labels());
    EXPECT_TRUE(list_is_empty(ctx.tree));
    EXPECT_EQ("", tree());
    EXPECT_TRUE(heap.is_live(record));
    EXPECT_EQ(record, tovik_find_key(&ctx, "k"));
    EXPECT_EQ((tovik_test::Records{{"k", "v"}}), records());
}

// ---------------------------------------------------------------------------
// Null arguments

TEST_F(TreeTest, AddWithoutContextOrAllocatorGivesNullAndAllocatesNothing) {
    // A null context is refused before any allocation.
    EXPECT_EQ(nullptr, tovik_add_subnode(nullptr, nullptr, "a", 1));
    EXPECT_EQ(nullptr, tovik_add_valuenode(nullptr, nullptr, "a", 1, "v", 1));

    tovik_ctx no_alloc{};
    ASSERT_EQ(0,
              tovik_init(&no_alloc, TrackingAllocator::alloc, TrackingAllocator::release, &heap));
    // alloc_fn is cleared after init: adds must then give null, with no request and no node
    // linked.
    no_alloc.alloc_fn = nullptr;
    EXPECT_EQ(nullptr, tovik_add_subnode(&no_alloc, nullptr, "a", 1));
    EXPECT_EQ(nullptr, tovik_add_valuenode(&no_alloc, nullptr, "a", 1, "v", 1));
    EXPECT_TRUE(list_is_empty(no_alloc.tree));

    EXPECT_TRUE(heap.requests.empty());
    EXPECT_TRUE(list_is_empty(ctx.tree));
}

TEST_F(TreeTest, FindWithoutContextOrNameGivesNull) {
    tovik_tree_node *a = sub(nullptr, "a");
    sub(a, "b");
    EXPECT_EQ(nullptr, tovik_find_tree_node(nullptr, nullptr, "a", 1));
    EXPECT_EQ(nullptr, tovik_find_tree_node(nullptr, a, "b", 1));
    // A null name is refused even with length 0, whereas a real empty name is found normally.
    EXPECT_EQ(nullptr, tovik_find_tree_node(&ctx, nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, tovik_find_tree_node(&ctx, nullptr, nullptr, 1));
    EXPECT_EQ(nullptr, tovik_find_tree_node(&ctx, a, nullptr, 1));
}

TEST_F(TreeTest, FreeWithoutContextOrReleaseCallbackDoesNothing) {
    tovik_tree_node *a = sub(nullptr, "a");
    sub(a, "b");
    // A null context releases nothing and leaves the tree as it was.
    tovik_free_tree_node(nullptr, a);
    tovik_free_tree_node(nullptr, nullptr);
    EXPECT_TRUE(heap.released.empty());
    EXPECT_EQ("a{b}", tree());

    tovik_ctx no_free{};
    // A context with no release callback: freeing neither releases nor unlinks anything, so
    // "x{y=1}" is still dumped.
    ASSERT_EQ(0, tovik_init(&no_free, TrackingAllocator::alloc, nullptr, &heap));
    tovik_tree_node *x = tovik_add_subnode(&no_free, nullptr, "x", 1);
    ASSERT_NE(nullptr, x);
    ASSERT_NE(nullptr, tovik_add_valuenode(&no_free, x, "y", 1, "1", 1));
    tovik_free_tree_node(&no_free, x);
    tovik_free_tree_node(&no_free, nullptr);
    EXPECT_TRUE(heap.released.empty());
    EXPECT_EQ("x{y=1}", tovik_test::dump_tree(&no_free));

    // Its blocks came from the shared heap. Setting the callback lets deinit return them before
    // the base TearDown counts live blocks.
    no_free.free_fn = TrackingAllocator::release;
    EXPECT_EQ(0, tovik_deinit(&no_free));
}

// ---------------------------------------------------------------------------
// Sizes that do not fit in size_t

struct HugeCase {
    // Printed as the test name suffix.
    const char *label;
    size_t name_len;
    // The value length, which can reach SIZE_MAX; none means a node without a value.
    std::optional<size_t> value_len; // none: a node without value
};

// Prints only the label in failure messages.
void PrintTo(const HugeCase &c, std::ostream *os) { *os << c.label; }

class HugeNodeTest : public ContextTest, public ::testing::WithParamInterface<HugeCase> {};

// Even if a size is requested, every request is refused, so no case may ever return a node.
TEST_P(HugeNodeTest, SizeIsNeverWrapped) {
    const HugeCase &c = GetParam();
    // Tiny real buffers: nothing may be read from them before the block is
    // granted, and every request below is refused.
    static const char name[] = "nm";
    static const char value[] = "vl";
    // Per the comment above, this refuses every request.
    heap.refuse_from(1);

    tovik_tree_node *node =
        c.value_len ? tovik_add_valuenode(&ctx, nullptr, name, c.name_len, value, *c.value_len)
                    : tovik_add_subnode(&ctx, nullptr, name, c.name_len);

    EXPECT_EQ(nullptr, node);
    // Besides returning null, a failed add must leave no root linked.
    EXPECT_TRUE(list_is_empty(ctx.tree));
    // block_size gives none when the exact block size passes SIZE_MAX. Such a sum, wrapped around,
    // would otherwise ask for a small block for huge texts, so then no request may be made at all.
    std::optional<size_t> exact = tovik_test::block_size(kFixed, c.name_len, c.value_len);
    if (exact) {
        // Refusing it up front is as good as asking for the right size.
        EXPECT_TRUE(heap.requests.empty() || heap.requests == std::vector<size_t>{*exact})
            << "requested " << heap.requests.front() << ", the block takes " << *exact;
    } else {
        EXPECT_TRUE(heap.requests.empty())
            << "a block size that does not fit was requested as " << heap.requests.front();
    }
}

constexpr size_t kMax = SIZE_MAX;
// Two halves whose sum passes SIZE_MAX.
constexpr size_t kHalf = SIZE_MAX / 2;
// Largest lengths whose block still fits, given a 1-byte name for values.
constexpr size_t kNameFits = SIZE_MAX - kFixed - 4;
// Another 4 comes off for the 1-byte name, whose byte plus NUL takes a 4-byte area. With the
// rounding of the block cases and kFixed a multiple of 4, kNameFits plus its NUL fills its area
// exactly, giving a block of SIZE_MAX - 3 bytes. One byte more adds a whole 4-byte step and passes
// SIZE_MAX.
constexpr size_t kValueFits = SIZE_MAX - kFixed - 4 - 4;

// The cases cover SIZE_MAX and just below it, the last fitting lengths and one past, two halves,
// and a fitting name plus an empty value. That empty value's 4-byte area alone carries the block
// past SIZE_MAX.
INSTANTIATE_TEST_SUITE_P(
    Limits, HugeNodeTest,
    ::testing::Values(HugeCase{"name_max", kMax, std::nullopt},
                      HugeCase{"name_max_minus_1", kMax - 1, std::nullopt},
                      HugeCase{"name_max_minus_2", kMax - 2, std::nullopt},
                      HugeCase{"name_max_minus_3", kMax - 3, std::nullopt},
                      HugeCase{"name_max_minus_4", kMax - 4, std::nullopt},
                      HugeCase{"name_fits_exactly", kNameFits, std::nullopt},
                      HugeCase{"name_one_past_fitting", kNameFits + 1, std::nullopt},
                      HugeCase{"name_just_over_fixed_fields", kMax - kFixed, std::nullopt},
                      HugeCase{"valuenode_name_max", kMax, size_t{1}},
                      HugeCase{"valuenode_name_max_minus_4", kMax - 4, size_t{1}},
                      HugeCase{"value_max", 1, kMax}, HugeCase{"value_max_minus_1", 1, kMax - 1},
                      HugeCase{"value_max_minus_2", 1, kMax - 2},
                      HugeCase{"value_max_minus_3", 1, kMax - 3},
                      HugeCase{"value_max_minus_4", 1, kMax - 4},
                      HugeCase{"value_fits_exactly", 1, kValueFits},
                      HugeCase{"value_one_past_fitting", 1, kValueFits + 1},
                      HugeCase{"both_half_sum_wraps", kHalf, kHalf},
                      HugeCase{"both_half_sum_fits", kHalf, kHalf - 100},
                      HugeCase{"name_and_value_max", kMax, kMax},
                      HugeCase{"name_fits_value_empty_wraps", kNameFits, size_t{0}}),
    [](const ::testing::TestParamInfo<HugeCase> &info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Very deep subtrees

constexpr size_t kDepth = 1000000;

// Builds on ContextTest, not TreeTest, so releases here are recorded but not checked one by one.
class DeepChainTest : public ContextTest {
  protected:
    // n0 -> n1 -> ... one child per level, then a second root `z`.
    void build_chain() {
        // Reserving once keeps a million push_backs from reallocating.
        chain.reserve(kDepth);
        tovik_tree_node *parent = nullptr;
        for (size_t i = 0; i < kDepth; ++i) {
            // Each new node becomes the parent of the next; level 0 is a root.
            parent = tovik_add_subnode(&ctx, parent, "n", 1);
            // An ASSERT in this void helper only returns from it, so the tests wrap the call in
            // ASSERT_NO_FATAL_FAILURE.
            ASSERT_NE(nullptr, parent) << "level " << i;
            chain.push_back(parent);
        }
        // A second root after the chain: freeing chain[0] must leave it linked, and deinit must
        // release it as well.
        z = tovik_add_valuenode(&ctx, nullptr, "z", 1, "1", 1);
        ASSERT_NE(nullptr, z);
    }
    // The chain must come back deepest first, the top last.
    void expect_chain_released_bottom_up() {
        // released[0] must be the deepest node, chain[kDepth - 1], and chain[0] must come last
        // among the chain's releases.
        tovik_test::expect_released_bottom_up(heap.released, chain);
    }

    std::vector<tovik_tree_node *> chain;
    tovik_tree_node *z = nullptr;
};

TEST_F(DeepChainTest, FreeReleasesAMillionLevelsBottomUp) {
    ASSERT_NO_FATAL_FAILURE(build_chain());
    tovik_free_tree_node(&ctx, chain[0]);
    // Exactly kDepth blocks: the whole chain and nothing of z.
    EXPECT_EQ(kDepth, heap.released.size());
    expect_chain_released_bottom_up();
    EXPECT_EQ("z=1", tree());
}

TEST_F(DeepChainTest, DeinitReleasesAMillionLevelsBottomUp) {
    ASSERT_NO_FATAL_FAILURE(build_chain());
    EXPECT_EQ(0, tovik_deinit(&ctx));
    // The chain plus z; z goes last because it follows the chain's top in root order.
    ASSERT_EQ(kDepth + 1, heap.released.size());
    expect_chain_released_bottom_up();
    EXPECT_EQ(z, heap.released.back());
    EXPECT_TRUE(list_is_empty(ctx.tree));
}

} // namespace
