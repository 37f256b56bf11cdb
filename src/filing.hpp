// The filing pass: each record of the parse call is filed into the tree by
// splitting its name at dots. Part of the single library unit; included by
// tovik.cpp.
//
// Finding the first sibling of a name is a walk of the sibling list. So that
// one long list cannot make a parse quadratic, the pass keeps a filing index
// for the lists it has walked most. The index lives only for one parse call
// and uses no memory of its own beyond a fixed table on the stack: every
// indexed node lends it its `name` and `value` fields, whose contents the
// block layout implies (the name always follows the fixed fields, the value,
// if any, follows the name's area), and they are restored before the call
// returns and before a node is handed to free_fn.
#pragma once

#include "tree.hpp"

namespace {

// ---------------------------------------------------------------------------
// Filing index
//
// A hash table of 1,024 buckets keyed by (parent, name). Each bucket holds a
// search tree that splays when it must: a lookup or an entry whose path
// passes more than about 2 log2 n nodes (n the most entries the index has
// held) moves the node it reached to the top of its bucket, rotating the
// path it walked; shallower ones only read the tree, and an entry then
// becomes a leaf. A splay pays for itself and a leaf or a new top raises
// the trees' potential by O(log n), so any sequence of operations costs
// O(log n) each on average whatever the names, their order and the node
// addresses (the hash is not keyed, and an input can fill one bucket),
// while names in no particular order give trees of random shape that are
// never rotated. The shape needs nothing in a node but its two links. A
// node's borrowed `name` field is its left link, its `value` field the right
// link with two tag bits: whether the node had a value, and whether it is
// the frontier entry of its list.
//
// Lists are indexed from the front: the indexed nodes of a list are a prefix
// of it. When the prefix stops short of the end, the first node after it, the
// frontier, is entered under a key of its own, (parent, frontier), and the
// nodes from it on are walked. So a list is in one of three conditions, each
// told by its ends:
//   - not indexed: its first node has its own fields;
//   - wholly indexed: its last node is an entry under its name;
//   - indexed up to a frontier: otherwise.
// Entries of one name are kept in list order, the first leftmost, so a
// lookup returns the first match even among duplicate siblings.

constexpr uintptr_t kHadValue = 1; // the node's value field was not null
constexpr uintptr_t kFrontier = 2; // the entry stands for its list's frontier
constexpr uintptr_t kTagBits = kHadValue | kFrontier;
// The tags share a field with a node address, whose low bits are free because
// blocks are aligned for pointers: four bytes or more on every target.
static_assert(alignof(tovik_tree_node) > kTagBits, "node addresses leave no room for the tags");

bool is_lent(const tovik_tree_node *node) { return node->name != name_text(node); }

uintptr_t tags_of(const tovik_tree_node *node) {
    return reinterpret_cast<uintptr_t>(node->value) & kTagBits;
}

bool is_name_entry(const tovik_tree_node *node) {
    return is_lent(node) && !(tags_of(node) & kFrontier);
}

void lend_fields(tovik_tree_node *node, uintptr_t tag) {
    uintptr_t tags = (node->value ? kHadValue : 0) | tag;
    node->name = nullptr;
    node->value = reinterpret_cast<char *>(tags);
}

void restore_fields(tovik_tree_node *node) {
    bool had_value = tags_of(node) & kHadValue;
    node->name = name_text(node);
    node->value = had_value ? value_text(node) : nullptr;
}

// A place that holds a tree link: a bucket head, or a node's left (`name`)
// or right (`value`) field. Writing a link keeps the tag bits of the field.
using Slot = char **;

tovik_tree_node *at(Slot slot) {
    return reinterpret_cast<tovik_tree_node *>(reinterpret_cast<uintptr_t>(*slot) & ~kTagBits);
}

void put(Slot slot, tovik_tree_node *node) {
    uintptr_t tags = reinterpret_cast<uintptr_t>(*slot) & kTagBits;
    *slot = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(node) | tags);
}

Slot left_of(tovik_tree_node *node) { return &node->name; }
Slot right_of(tovik_tree_node *node) { return &node->value; }

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// A name under a parent, or (name null) the frontier of the parent's list.
struct IndexKey {
    const tovik_tree_node *parent;
    const char *name;
    size_t len;
};

IndexKey key_of(const tovik_tree_node *node) {
    if (tags_of(node) & kFrontier)
        return {node->parent, nullptr, 0};
    return {node->parent, name_text(node), node->name_len};
}

uint64_t hash_of(const IndexKey &key) {
    constexpr uint64_t odd = 0x9e3779b97f4a7c15ULL;
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key.parent));
    if (!key.name)
        return mix(h ^ odd);
    h ^= key.len * odd;
    const char *p = key.name;
    size_t left = key.len;
    for (; left >= sizeof(uint64_t); p += sizeof(uint64_t), left -= sizeof(uint64_t))
        h = (h ^ word_at(p)) * odd;
    if (left != 0) {
        uint64_t tail = 0;
        memcpy(&tail, p, left);
        h = (h ^ tail) * odd;
    }
    return mix(h);
}

int order_of(uint64_t a, uint64_t b) { return a == b ? 0 : a < b ? -1 : 1; }

// Eight or four bytes as a number whose order is theirs: the first byte most
// significant. One load and, on little-endian targets, a byte swap. And
// eight bytes with the first byte least significant.
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
uint64_t big_endian_64(const char *p) { return __builtin_bswap64(word_at(p)); }
uint32_t big_endian_32(const char *p) { return __builtin_bswap32(half_word_at(p)); }
uint64_t little_endian_64(const char *p) { return word_at(p); }
#else
template <class Word> Word big_endian(const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    Word word = 0;
    for (size_t i = 0; i != sizeof word; ++i)
        word = Word(word << 8 | p[i]);
    return word;
}
uint64_t big_endian_64(const char *p) { return big_endian<uint64_t>(p); }
uint32_t big_endian_32(const char *p) { return big_endian<uint32_t>(p); }
uint64_t little_endian_64(const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    uint64_t word = 0;
    for (size_t i = sizeof word; i != 0; --i)
        word = word << 8 | p[i - 1];
    return word;
}
#endif

// A name of fewer than eight bytes as one number, ordered as the names of
// one length are: four bytes from each end, or for fewer than four the
// first, middle and last byte, which then cover every byte. Nothing past the
// name is read.
uint64_t short_name_word(const char *name, size_t len) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    if (len >= 4)
        return uint64_t(big_endian_32(name)) << 32 | big_endian_32(name + len - 4);
    return len == 0 ? 0 : uint64_t(p[0]) << 16 | uint64_t(p[len / 2]) << 8 | p[len - 1];
}

// A total order on names of one length that costs less than memcmp: the
// last eight bytes first, where siblings of one length usually differ, then
// the rest eight at a time; the words overlap at the end but cover every
// byte, so only equal names compare equal. Names that differ only in their
// last eight bytes keep the order of those bytes, so numbered keys in
// ascending order enter the index in ascending order, where entering costs
// least.
int compare_names(const char *a, const char *b, size_t len) {
    if (len < sizeof(uint64_t))
        return order_of(short_name_word(a, len), short_name_word(b, len));
    size_t tail = len - sizeof(uint64_t);
    if (int order = order_of(big_endian_64(a + tail), big_endian_64(b + tail)))
        return order;
    for (size_t at = 0; at < tail; at += sizeof(uint64_t))
        if (int order = order_of(big_endian_64(a + at), big_endian_64(b + at)))
            return order;
    return 0;
}

// Orders by parent, then the frontier before every name, then length and bytes.
int compare(const IndexKey &key, const tovik_tree_node *node) {
    uintptr_t own = reinterpret_cast<uintptr_t>(key.parent);
    uintptr_t other = reinterpret_cast<uintptr_t>(node->parent);
    if (own != other)
        return own < other ? -1 : 1;
    bool frontier = tags_of(node) & kFrontier;
    if (!key.name || frontier)
        return int(key.name != nullptr) - int(!frontier);
    if (key.len != node->name_len)
        return key.len < node->name_len ? -1 : 1;
    return compare_names(key.name, name_text(node), key.len);
}

// Moves the last node of the search path that `goes_left` steers to the top
// of the tree at `top_slot`, keeping the order of the entries. Top-down, so
// that no stack is needed: the nodes passed on the way down are hung onto a
// tree of the entries before the path's end and one of those after it, which
// become the new top's subtrees. Two steps the same way rotate first, which
// halves the depth of the path walked.
template <class GoesLeft> void splay(Slot top_slot, GoesLeft goes_left) {
    tovik_tree_node *top = at(top_slot);
    if (!top)
        return;
    char *before_tree = nullptr;
    char *after_tree = nullptr;
    Slot before = &before_tree; // the right link of the last entry before the path's end
    Slot after = &after_tree;   // the left link of the first entry after it
    for (;;) {
        if (goes_left(top)) {
            tovik_tree_node *child = at(left_of(top));
            if (!child)
                break;
            if (goes_left(child)) {
                put(left_of(top), at(right_of(child)));
                put(right_of(child), top);
                top = child;
                if (!at(left_of(top)))
                    break;
            }
            put(after, top);
            after = left_of(top);
            top = at(after);
        } else {
            tovik_tree_node *child = at(right_of(top));
            if (!child)
                break;
            if (!goes_left(child)) {
                put(right_of(top), at(left_of(child)));
                put(left_of(child), top);
                top = child;
                if (!at(right_of(top)))
                    break;
            }
            put(before, top);
            before = right_of(top);
            top = at(before);
        }
    }
    put(before, at(left_of(top)));
    put(after, at(right_of(top)));
    put(left_of(top), at(&before_tree));
    put(right_of(top), at(&after_tree));
    put(top_slot, top);
}

// Where a search from a bucket's head ended: the empty link it reached, how
// many entries it passed, and whether it turned left or right on the way.
struct Place {
    Slot head = nullptr;
    Slot slot = head;
    size_t depth = 0;
    bool turned_left = false;
    bool turned_right = false;

    void step(tovik_tree_node *node, bool left) {
        slot = left ? left_of(node) : right_of(node);
        (left ? turned_left : turned_right) = true;
        ++depth;
    }
};

class FilingIndex {
  public:
    explicit FilingIndex(tovik_ctx *ctx) : ctx_(ctx) {}
    FilingIndex(const FilingIndex &) = delete;
    FilingIndex &operator=(const FilingIndex &) = delete;

    // The first child of `parent`, whose children are `list`, named by `len`
    // bytes of `name`, or null.
    tovik_tree_node *find(tovik_list *list, tovik_tree_node *parent, const char *name, size_t len) {
        room_.head = nullptr;
        if (list_empty(list))
            return nullptr;
        if (!is_lent(as_node(list->next))) {
            Walk walk = walk_from_both_ends(list, name, len);
            grow_prefix(list, list->next, walk.visited);
            return walk.found;
        }
        return find_in_index(list, parent, name, len);
    }

    // Appends `node` to its parent's children; a wholly indexed list stays so.
    // When find() has just missed the node's name in such a list, the place
    // that lookup reached is where the node is entered.
    void link(tovik_list *list, tovik_tree_node *node) {
        bool wholly_indexed = !list_empty(list) && is_name_entry(as_node(list->prev));
        list_append(list, &node->link);
        if (wholly_indexed)
            enter(node, 0);
    }

    // Takes `node` out of the index before it is unlinked or released. When
    // its list lives on and the node was the frontier, the next node is.
    void forget(tovik_tree_node *node, bool list_lives_on) {
        if (!is_lent(node))
            return;
        bool was_frontier = tags_of(node) & kFrontier;
        leave(node);
        tovik_list *next = node->link.next;
        if (was_frontier && list_lives_on && next != children_of(ctx_, node->parent))
            enter(as_node(next), kFrontier);
    }

    // Gives every lent field back, also those of subtrees that a replacement
    // only unlinked; the index is empty afterwards.
    void restore_all() {
        if (!in_use_)
            return;
        for (char *&head : heads_)
            restore_bucket(&head);
        in_use_ = false;
    }

  private:
    // The lookup in a list that is indexed, wholly or up to its frontier.
    tovik_tree_node *find_in_index(tovik_list *list, tovik_tree_node *parent, const char *name,
                                   size_t len) {
        Place place;
        if (tovik_tree_node *node = find_entry({parent, name, len}, place))
            return node;
        if (is_name_entry(as_node(list->prev))) {
            room_ = place;
            return nullptr;
        }
        tovik_tree_node *frontier = find_entry({parent, nullptr, 0}, place);
        Walk walk = walk_from(list, &frontier->link, name, len);
        grow_prefix(list, &frontier->link, walk.visited);
        return walk.found;
    }

    // A list is indexed further only once this call's walks have paid for
    // it: `kCostFactor` nodes walked for each node entered, and never for a
    // walk shorter than `kShortestRun`, which costs less than the index would.
    static constexpr size_t kCostFactor = 16;
    static constexpr size_t kShortestRun = 32;
    static constexpr unsigned kBucketBits = 10;
    static constexpr size_t kBuckets = size_t(1) << kBucketBits;
    static constexpr size_t kShallowest = 8;
    static constexpr size_t kShortestLongEdge = 4;

    // Counts a walk of `visited` nodes from `from`, the first node of the
    // list that is not indexed, and moves the list's frontier past them when
    // the walking so far pays for it.
    void grow_prefix(tovik_list *list, tovik_list *from, size_t visited) {
        credit_ += visited;
        if (visited < kShortestRun || credit_ / kCostFactor < visited)
            return;
        credit_ -= visited * kCostFactor;
        if (is_lent(as_node(from)))
            leave(as_node(from));
        tovik_list *link = from;
        for (size_t i = 0; i != visited && link != list; ++i, link = link->next)
            enter(as_node(link), 0);
        if (link != list)
            enter(as_node(link), kFrontier);
    }

    Slot bucket(const IndexKey &key) {
        if (!in_use_) {
            memset(heads_, 0, sizeof heads_);
            in_use_ = true;
        }
        return &heads_[hash_of(key) >> (64 - kBucketBits)];
    }

    // The first entry equal to `key`, or null. A search that went deeper
    // than `deep_` splays its end to the top; otherwise `place` tells where
    // the search ended, which for a missed name is where it would be entered.
    tovik_tree_node *find_entry(const IndexKey &key, Place &place) {
        place = Place{bucket(key)};
        tovik_tree_node *found = nullptr;
        for (tovik_tree_node *node; (node = at(place.slot));) {
            int order = compare(key, node);
            if (order == 0)
                found = node;
            place.step(node, order <= 0);
        }
        if (place.depth > deep_) {
            splay_first_to_top(place.head, key);
            place = Place{};
        }
        return found;
    }

    // Splays the first entry not before `key` to the top of the bucket, if
    // there is one. When the search ends on the last entry before the key,
    // that entry's successor is the leftmost of its right subtree: splayed up
    // there and rotated to the top.
    static void splay_first_to_top(Slot head, const IndexKey &key) {
        auto not_before = [&key](const tovik_tree_node *node) { return compare(key, node) <= 0; };
        splay(head, not_before);
        tovik_tree_node *top = at(head);
        if (top && compare(key, top) > 0) {
            splay(right_of(top), not_before);
            if (tovik_tree_node *next = at(right_of(top))) {
                put(right_of(top), at(left_of(next)));
                put(left_of(next), top);
                put(head, next);
            }
        }
    }

    // Lends the node's fields and enters it after every equal entry, so that
    // nodes of one name stay in list order. A place no deeper than `deep_`
    // takes the node as a leaf, which leaves the trees of names in no
    // particular order as shallow as a random tree. Only a node that comes
    // after or before every entry at the end of a long edge goes to the top
    // instead: a list entered in ascending order of its names, as numbered
    // keys give it, then costs a few steps each instead of a walk down an
    // edge that grows with every entry. A deeper place is splayed: the search
    // for the place after the equal entries splays a neighbour of that place
    // to the top, and the node goes above it.
    void enter(tovik_tree_node *node, uintptr_t tag) {
        lend_fields(node, tag);
        IndexKey key = key_of(node);
        Place place = room_.head ? room_ : place_after_equals(key);
        room_ = Place{};
        if (place.depth > deep_)
            enter_at_top(place.head, key, node);
        else if (place.depth > long_edge_ && !(place.turned_left && place.turned_right))
            enter_at_end(place, node);
        else
            put(place.slot, node);
        if (++entries_ > entries_at_deepening_) {
            entries_at_deepening_ *= 2;
            deep_ += 2;
            if (entries_at_deepening_ > kBuckets)
                ++long_edge_;
        }
    }

    Place place_after_equals(const IndexKey &key) {
        Place place{bucket(key)};
        while (tovik_tree_node *node = at(place.slot))
            place.step(node, compare(key, node) < 0);
        return place;
    }

    // Puts a node that comes after or before every entry on top of them.
    static void enter_at_end(const Place &place, tovik_tree_node *node) {
        put(place.turned_left ? right_of(node) : left_of(node), at(place.head));
        put(place.head, node);
    }

    static void enter_at_top(Slot head, const IndexKey &key, tovik_tree_node *node) {
        splay(head, [&key](const tovik_tree_node *other) { return compare(key, other) < 0; });
        if (tovik_tree_node *top = at(head)) {
            if (compare(key, top) < 0) {
                put(left_of(node), at(left_of(top)));
                put(left_of(top), nullptr);
                put(right_of(node), top);
            } else {
                put(right_of(node), at(right_of(top)));
                put(right_of(top), nullptr);
                put(left_of(node), top);
            }
        }
        put(head, node);
    }

    // Takes the entry out and gives its fields back. An entry is always the
    // first of its key (the builder only removes first matches and first
    // children), so it is splayed to the top; the last entry of its left
    // subtree, splayed up there, then takes its place.
    void leave(tovik_tree_node *node) {
        room_ = Place{};
        IndexKey key = key_of(node);
        Slot head = bucket(key);
        splay_first_to_top(head, key);
        tovik_tree_node *low = at(left_of(node));
        tovik_tree_node *high = at(right_of(node));
        if (low) {
            splay(left_of(node), [](const tovik_tree_node *) { return false; });
            low = at(left_of(node));
            put(right_of(low), high);
            put(head, low);
        } else {
            put(head, high);
        }
        restore_fields(node);
        --entries_;
    }

    // Empties one bucket, restoring each node: a left child is rotated up
    // until the top has none, so no stack is needed.
    static void restore_bucket(Slot head) {
        tovik_tree_node *top = at(head);
        while (top) {
            tovik_tree_node *low = at(left_of(top));
            if (low) {
                put(left_of(top), at(right_of(low)));
                put(right_of(low), top);
                top = low;
            } else {
                tovik_tree_node *next = at(right_of(top));
                restore_fields(top);
                top = next;
            }
        }
        *head = nullptr;
    }

    tovik_ctx *ctx_;
    bool in_use_ = false;
    // Where find() last missed a name in a wholly indexed list, for the
    // node that link() then enters; cleared by every other change. A null
    // head is all that clearing needs, which saves every lookup a few stores.
    Place room_;
    size_t credit_ = 0;
    // Searches deeper than `deep_` splay: 2 log2 of the most entries the
    // index has held, plus a margin that trees of random shape stay inside.
    size_t entries_ = 0;
    size_t entries_at_deepening_ = 1;
    size_t deep_ = kShallowest;
    // An edge longer than this takes a new first or last entry on top: 4 plus
    // log2 of the entries per bucket, past the edges of random trees.
    size_t long_edge_ = kShortestLongEdge;
    char *heads_[kBuckets];
};

// ---------------------------------------------------------------------------
// Tree builder

struct Segment {
    const char *start;
    size_t len;
};

// The non-empty segments of a path: the bytes from `start` to `end`, where
// every segment, the last one included, ends with a dot.
class PathSegments {
  public:
    PathSegments(const char *start, const char *end) : at_(start), end_(end) {}

    bool next(Segment &segment) {
        while (at_ != end_) {
            const char *start = at_;
            const char *dot =
                static_cast<const char *>(memchr(start, '.', static_cast<size_t>(end_ - start)));
            at_ = dot + 1;
            if (dot != start) {
                segment = Segment{start, static_cast<size_t>(dot - start)};
                return true;
            }
        }
        return false;
    }

  private:
    const char *at_;
    const char *end_;
};

// The bytes of `word` that are dots, each marked by its high bit. A mark
// above a dot may be false (the subtraction borrows through it), the lowest
// mark never is, and only that one is used.
uint64_t dot_bytes(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    uint64_t other = word ^ (ones * '.'); // a dot is a zero byte here
    return (other - ones) & ~other & (ones * 0x80);
}

// The number of the lowest byte of `mask` that is not zero; `mask` is not 0.
unsigned lowest_set_byte(uint64_t mask) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctzll(mask)) / 8;
#else
    unsigned byte = 0;
    while (!(mask >> (8 * byte) & 0xff))
        ++byte;
    return byte;
#endif
}

// Bytes of `name` up to and including its last dot; 0 without a dot. Eight
// bytes at a time from the end, read so that the last byte is the lowest:
// a key's name is most often a section, a dot and a short key.
size_t path_len_of(const char *name, size_t len) {
    for (; len >= sizeof(uint64_t); len -= sizeof(uint64_t))
        if (uint64_t dots = dot_bytes(big_endian_64(name + len - sizeof(uint64_t))))
            return len - lowest_set_byte(dots);
    while (len != 0 && name[len - 1] != '.')
        --len;
    return len;
}

// Whether the first `n` bytes of `a` and `b` agree: eight at a time, the last
// word overlapping the one before it, or four from each end of fewer than
// eight. Section names are short, and a call to memcmp costs more.
bool same_bytes(const char *a, const char *b, size_t n) {
    if (n >= sizeof(uint64_t)) {
        size_t last = n - sizeof(uint64_t);
        for (size_t i = 0; i < last; i += sizeof(uint64_t))
            if (word_at(a + i) != word_at(b + i))
                return false;
        return word_at(a + last) == word_at(b + last);
    }
    if (n >= sizeof(uint32_t)) {
        size_t last = n - sizeof(uint32_t);
        return half_word_at(a) == half_word_at(b) &&
               half_word_at(a + last) == half_word_at(b + last);
    }
    for (size_t i = 0; i != n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Where `a` and `b` first differ, given that they do in their first `n`
// bytes: eight at a time, read so that the first byte is the lowest. Records
// of one section never get here.
TOVIK_OUT_OF_LINE size_t first_difference(const char *a, const char *b, size_t n) {
    size_t i = 0;
    for (; n - i >= sizeof(uint64_t); i += sizeof(uint64_t))
        if (uint64_t differ = little_endian_64(a + i) ^ little_endian_64(b + i))
            return i + lowest_set_byte(differ);
    while (a[i] == b[i])
        ++i;
    return i;
}

// The longest prefix of two paths (each empty or ending with a dot) that ends
// with a dot in both. One path is most often a prefix of the other: the same
// section, or a dotted key going into or coming out of it.
size_t shared_path_len(const char *a, size_t a_len, const char *b, size_t b_len) {
    size_t n = a_len < b_len ? a_len : b_len;
    if (same_bytes(a, b, n))
        return n;
    return path_len_of(a, first_difference(a, b, n));
}

// The node that the first `shared` bytes of `path` lead to, given the node
// that all `len` bytes lead to: one parent up for each segment after them.
// Each node on the path knows its segment's length, so only the dots between
// segments are looked at, not the bytes of the segments.
tovik_tree_node *ancestor(tovik_tree_node *node, const char *path, size_t len, size_t shared) {
    for (;;) {
        while (len > shared && path[len - 1] == '.')
            --len;
        if (len == shared)
            return node;
        len -= node->name_len;
        node = node->parent;
    }
}

class TreeBuilder {
  public:
    TreeBuilder(tovik_ctx *ctx, FilingIndex &index)
        : ctx_(ctx), index_(index), last_{"", 0, ctx->parent, children_of(ctx, ctx->parent)} {}

    // Files one record: every dotted segment but the last names a path node
    // (empty segments are skipped), the last one the leaf. False when a
    // block is refused.
    bool file(const tovik_kv *kv) {
        if (!kv->name || kv->name_len == 0)
            return true;
        const char *name = kv->name;
        size_t path_len = path_len_of(name, kv->name_len);
        size_t shared = shared_path_len(name, path_len, last_.name, last_.len);
        if ((shared != path_len || shared != last_.len) && !follow(name, path_len, shared))
            return false;
        if (path_len == kv->name_len)
            return true;
        return file_leaf(kv, Segment{name + path_len, kv->name_len - path_len});
    }

  private:
    // The path of the record filed last: its name up to and including the
    // last dot (read from the first of the records in a row that share it),
    // the node that path leads to and that node's children. Within one parse
    // call nodes are only appended, and a replacement releases only children
    // of the node a record's path leads to, so every node on the remembered path
    // stays the first match for its segment. The next record therefore
    // starts from the longest path prefix the two names share instead of
    // from the top: consecutive keys of one section look up nothing but
    // their leaf.
    struct FiledPath {
        const char *name;
        size_t len;
        tovik_tree_node *node;
        tovik_list *children;
    };

    // Makes the `path_len` bytes of `name` the remembered path, starting
    // below the `shared` bytes it has in common with the last one. False
    // when a block is refused.
    bool follow(const char *name, size_t path_len, size_t shared) {
        tovik_tree_node *node = ancestor(last_.node, last_.name, last_.len, shared);
        PathSegments segments(name + shared, name + path_len);
        for (Segment segment; segments.next(segment);)
            if (!(node = descend(node, segment)))
                return false;
        last_ = FiledPath{name, path_len, node, children_of(ctx_, node)};
        return true;
    }

    // Finds or creates the path node for one segment; null when its block is refused.
    tovik_tree_node *descend(tovik_tree_node *parent, Segment segment) {
        tovik_list *siblings = children_of(ctx_, parent);
        if (tovik_tree_node *node = index_.find(siblings, parent, segment.start, segment.len))
            return node;
        tovik_tree_node *node =
            new_node_of_record(ctx_, parent, segment.start, segment.len, nullptr, 0);
        if (node)
            index_.link(siblings, node);
        return node;
    }

    // The first value filed for a name wins unless the parse replaces. A
    // replacing leaf's block is obtained before the old node goes, so a
    // refusal leaves the old node where it was.
    bool file_leaf(const tovik_kv *kv, Segment leaf) {
        tovik_tree_node *parent = last_.node;
        tovik_tree_node *existing = index_.find(last_.children, parent, leaf.start, leaf.len);
        if (existing && !(ctx_->flags & TOVIK_FLAG_REPLACE))
            return true;
        tovik_tree_node *node =
            new_node_of_record(ctx_, parent, leaf.start, leaf.len, kv->value, kv->value_len);
        if (!node)
            return false;
        if (existing)
            drop_subtree(existing);
        index_.link(last_.children, node);
        return true;
    }

    // Without free_fn a replaced subtree is only unlinked: its blocks stay
    // with the caller's allocator, and the index gives their fields back
    // when the call ends.
    void drop_subtree(tovik_tree_node *top) {
        if (ctx_->free_fn) {
            release_subtree(ctx_, top, [this, top](tovik_tree_node *node) {
                index_.forget(node, node == top);
            });
        } else {
            index_.forget(top, true);
            list_unlink(&top->link);
        }
    }

    tovik_ctx *ctx_;
    FilingIndex &index_;
    FiledPath last_;
};

void build_tree(tovik_ctx *ctx) {
    FilingIndex index(ctx);
    TreeBuilder builder(ctx, index);
    for (tovik_list *link = ctx->mark->next; link != &ctx->records; link = link->next)
        if (!builder.file(as_record(link)))
            break;
    index.restore_all();
}

} // namespace
