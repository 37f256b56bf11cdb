// tovik/context.hpp - the owner of a parse: tovik::context, which holds a
// tovik_ctx and everything parsed or added into it, and the walks over its
// tree.
#ifndef TOVIK_CONTEXT_HPP
#define TOVIK_CONTEXT_HPP

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <optional>
#include <string_view>

#include "tovik/positions.hpp"
#include "tovik/views.hpp"

namespace tovik {

class context;

namespace detail {

// An index's link in the list of indexes built over one context. The
// context re-points them when it moves and lets go of them when it goes, so
// that an index never reaches a context that is gone.
struct watcher {
    const context *subject = nullptr;
    watcher *prev = nullptr;
    watcher *next = nullptr;
};

} // namespace detail

// Owns a tovik_ctx and everything parsed or added into it; the destructor
// releases it all. Not copyable. Movable: the list sentinels live inside
// tovik_ctx, so a move re-points the list ends at the new object, and the
// moved-from context stays usable, empty, with its allocator. Views and
// index entries survive a move (blocks stay where they are); ranges and
// iterators do not.
class context {
  public:
    // Blocks from malloc, released with free.
    context() noexcept : calls_{heap_alloc, heap_free, nullptr, false, nullptr, nullptr} {
        start_empty();
    }

    // Blocks from `resource` (the default resource when null). The C release
    // callback is given no size, so each block carries its size in a prefix
    // of max_align_t's alignment. A request the resource refuses by throwing
    // is a refused allocation (the C library absorbs it); built without
    // exceptions, the resource must not throw.
    explicit context(std::pmr::memory_resource *resource) noexcept {
        if (!resource)
            resource = std::pmr::get_default_resource();
        calls_ = {resource_alloc, resource_free, resource, false, nullptr, nullptr};
        start_empty();
    }

    // Blocks from the caller's own C callbacks. A null `free_fn` makes
    // release a no-op (for arenas dropped as a whole); a null `alloc_fn`
    // makes a context that refuses to parse or add.
    context(tovik_alloc_fn alloc_fn, tovik_free_fn free_fn, void *user) noexcept
        : calls_{alloc_fn, free_fn, user, false, nullptr, nullptr} {
        start_empty();
    }

    context(const context &) = delete;
    context &operator=(const context &) = delete;

    // Takes the lists, the allocator, the change count and the indexes of
    // `other`.
    context(context &&other) noexcept { take(other); }
    // Releases this context's content first (its indexes answer no more),
    // then takes the lists, the allocator, the change count and the indexes
    // of `other`.
    context &operator=(context &&other) noexcept {
        if (this != &other) {
            orphan_watchers();
            tovik_deinit(&ctx_);
            take(other);
        }
        return *this;
    }

    ~context() {
        orphan_watchers();
        tovik_deinit(&ctx_);
    }

    // Advanced by every parse, every addition or release of nodes and every
    // clear made through this object; a moved-from context's count advances
    // too. Calls through raw() are not counted.
    std::uint64_t changes() const noexcept { return changes_; }

    // Appends a record per complete key/value line and files them into the
    // tree under `parent` (the root for an empty node). The C call absorbs a
    // refused allocation and returns success; this layer sees every request
    // of the call go by, and reports out_of_memory when one was refused (the
    // context then holds what was made before). `refused` when the C call
    // refuses: a view without storage (default-constructed) or a context
    // without allocator.
    parse_result parse(std::string_view text, node parent = {}, std::uint32_t flags = 0) noexcept {
        changed();
        calls_.refused = false;
        if (tovik_parse_data_ex(&ctx_, parent.raw(), text.data(), text.size(), flags) != 0)
            return parse_status::refused;
        return calls_.refused ? parse_status::out_of_memory : parse_status::complete;
    }

    // The same parse, filling `where` with the source of each record it
    // makes. out_of_memory also when the sources could not be stored.
    parse_result parse(std::string_view text, positions &where, node parent = {},
                       std::uint32_t flags = 0) noexcept {
        tovik_list *last_before = ctx_.records.prev;
        where.start();
        calls_.where = &where;
        calls_.ctx = &ctx_;
        parse_result result = parse(text, parent, flags);
        calls_.where = nullptr;
        if (result == parse_status::refused)
            return result;
        if (!where.finish(text, last_before->next, &ctx_.records))
            return parse_status::out_of_memory;
        return result;
    }

    // Ranges, views and lookups read the context's own lists and blocks, so
    // a temporary context may not hand them out: it is gone at the end of
    // the statement, before a range-for over them has begun.
    record_range records() const &noexcept { return record_range(sentinel(ctx_.records)); }
    record_range records() const && = delete;
    node_range roots() const &noexcept { return node_range(sentinel(ctx_.tree)); }
    node_range roots() const && = delete;

    // The first record in list order whose full name is exactly `name`, all
    // bytes compared (a NUL byte does not end the name), or an empty record.
    record find_record(std::string_view name) const &noexcept {
        for (record r : records())
            if (r.name() == name)
                return r;
        return {};
    }

    // The node reached from `from` (the root when empty) by looking up each
    // segment of the dotted path among the children, first match winning,
    // as the tree builder filed it: empty segments are skipped, so "a..b"
    // is "a.b". A path without any segment gives `from` itself.
    node find(node from, std::string_view dotted_path) const &noexcept {
        return node(detail::walk_path(from.raw(), dotted_path,
                                      [this](tovik_tree_node *at, std::string_view segment) {
                                          return find_child_raw(at, segment);
                                      }));
    }
    node find(std::string_view dotted_path) const &noexcept { return find({}, dotted_path); }

    // The first child of `parent` (a root for an empty node) named exactly
    // `name`; dots are not split.
    node find_child(node parent, std::string_view name) const &noexcept {
        return node(find_child_raw(parent.raw(), name));
    }

    // The node at the end of `dotted_path` from `from` (the root when
    // empty), split as find() splits it; each segment reuses the first child
    // of that name or is appended as a node without value. A path without
    // any segment gives `from` itself. Nothing when a block is refused; the
    // nodes made up to then stay.
    std::optional<node> find_or_add(node from, std::string_view dotted_path) &noexcept {
        bool refused = false;
        tovik_tree_node *end =
            detail::walk_path(from.raw(), dotted_path,
                              [this, &refused](tovik_tree_node *at, std::string_view segment) {
                                  tovik_tree_node *found = find_child_raw(at, segment);
                                  if (!found && !(found = add_subnode(node(at), segment).raw()))
                                      refused = true;
                                  return found;
                              });
        if (refused)
            return std::nullopt;
        return node(end);
    }

    // Appended after the last child of `parent` (a root for an empty node),
    // with no lookup. An empty node when the block is refused or a view has
    // no storage.
    node add_subnode(node parent, std::string_view name) &noexcept {
        changed();
        return node(tovik_add_subnode(&ctx_, parent.raw(), name.data(), name.size()));
    }
    node add_valuenode(node parent, std::string_view name, std::string_view value) &noexcept {
        changed();
        return node(tovik_add_valuenode(&ctx_, parent.raw(), name.data(), name.size(), value.data(),
                                        value.size()));
    }

    // The same on a temporary context, which the node would not outlive.
    record find_record(std::string_view name) const && = delete;
    node find(node from, std::string_view dotted_path) const && = delete;
    node find(std::string_view dotted_path) const && = delete;
    node find_child(node parent, std::string_view name) const && = delete;
    std::optional<node> find_or_add(node from, std::string_view dotted_path) && = delete;
    node add_subnode(node parent, std::string_view name) && = delete;
    node add_valuenode(node parent, std::string_view name, std::string_view value) && = delete;

    // Releases `n` with its subtree. An empty node releases nothing: a missed
    // lookup must not cost the whole tree (free_tree() does that on purpose).
    // Iterators that stand on `n` or inside its subtree end with it; every
    // other iterator, range and view stays valid.
    void free_node(node n) noexcept {
        if (!n)
            return;
        changed();
        tovik_free_tree_node(&ctx_, n.raw());
    }
    // Releases the node that `at` stands on (it must stand on one), with its
    // subtree, and returns the position of the next sibling: the way to
    // release nodes while iterating over their list.
    //     for (auto it = parent.children().begin(); it != parent.children().end();)
    //         it = unwanted(*it) ? config.free_node(it) : std::next(it);
    node_range::iterator free_node(node_range::iterator at) noexcept {
        node n = *at;
        ++at;
        free_node(n);
        return at;
    }
    // Releases every tree node; the records stay.
    void free_tree() noexcept {
        changed();
        tovik_free_tree_node(&ctx_, nullptr);
    }
    // Releases every node and record; the context can be parsed into again.
    void clear() noexcept {
        changed();
        tovik_deinit(&ctx_);
    }

    // The C context, for any C call. Its callbacks and user value are this
    // layer's own, which forward to the allocator the context was made with.
    tovik_ctx *raw() noexcept { return &ctx_; }
    const tovik_ctx *raw() const noexcept { return &ctx_; }

  private:
    friend class index;

    void changed() noexcept { ++changes_; }

    void watch(detail::watcher &w) const noexcept {
        w.subject = this;
        w.prev = nullptr;
        w.next = watchers_;
        if (watchers_)
            watchers_->prev = &w;
        watchers_ = &w;
    }
    void unwatch(detail::watcher &w) const noexcept {
        (w.prev ? w.prev->next : watchers_) = w.next;
        if (w.next)
            w.next->prev = w.prev;
        w = detail::watcher{};
    }
    // The indexes of content that is going away answer no more.
    void orphan_watchers() noexcept {
        while (watchers_)
            unwatch(*watchers_);
    }

    // The C lookups only read but take a non-const context.
    tovik_ctx *reader() const noexcept { return const_cast<tovik_ctx *>(&ctx_); }
    static tovik_list *sentinel(const tovik_list &list) noexcept {
        return const_cast<tovik_list *>(&list);
    }
    tovik_tree_node *find_child_raw(tovik_tree_node *parent, std::string_view name) const noexcept {
        return tovik_find_tree_node(reader(), parent, name.data(), name.size());
    }

    // The allocator the context was made with, behind this layer's own
    // callbacks, which note a refused request.
    // A parse that fills positions sets `where` for the length of the call.
    struct callbacks {
        tovik_alloc_fn alloc_fn;
        tovik_free_fn free_fn;
        void *user;
        bool refused;
        positions *where;
        const tovik_ctx *ctx;
    };
    static void *noting_alloc(void *calls, std::size_t size) noexcept {
        callbacks &c = *static_cast<callbacks *>(calls);
        void *block =
            c.where && !c.where->before_request(*c.ctx) ? nullptr : c.alloc_fn(c.user, size);
        if (!block)
            c.refused = true;
        else if (c.where)
            c.where->granted(block);
        return block;
    }
    static void forwarding_free(void *calls, void *block) noexcept {
        callbacks &c = *static_cast<callbacks *>(calls);
        c.free_fn(c.user, block);
    }

    // A missing callback stays missing in the C context, which then refuses
    // as the C library does (no allocator: no parse; no release: no deinit).
    void start_empty() noexcept {
        tovik_alloc_fn alloc_fn = calls_.alloc_fn ? noting_alloc : nullptr;
        tovik_free_fn free_fn = calls_.free_fn ? forwarding_free : nullptr;
        if (tovik_init(&ctx_, alloc_fn, free_fn, &calls_) == 0)
            return;
        // tovik_init writes nothing without an allocator; such a context can
        // never hold anything, but its lists must still be well-formed.
        ctx_ = tovik_ctx{};
        ctx_.free_fn = free_fn;
        ctx_.user = &calls_;
        ctx_.tree.next = ctx_.tree.prev = &ctx_.tree;
        ctx_.records.next = ctx_.records.prev = &ctx_.records;
    }

    // The sentinel `to` replaces `from` in the list that `from` closed.
    static void adopt_list(tovik_list &to, tovik_list &from) noexcept {
        if (from.next == &from) {
            to.next = to.prev = &to;
            return;
        }
        to = from;
        to.next->prev = &to;
        to.prev->next = &to;
    }

    void take(context &other) noexcept {
        tovik_ctx &from = other.ctx_;
        calls_ = other.calls_;
        ctx_ = from;
        ctx_.user = &calls_;
        adopt_list(ctx_.tree, from.tree);
        adopt_list(ctx_.records, from.records);
        if (from.mark == &from.records)
            ctx_.mark = &ctx_.records;
        changes_ = other.changes_;
        watchers_ = other.watchers_;
        other.watchers_ = nullptr;
        for (detail::watcher *w = watchers_; w; w = w->next)
            w->subject = this;
        other.start_empty();
        other.changed();
    }

    static void *heap_alloc(void *, std::size_t size) noexcept { return std::malloc(size); }
    static void heap_free(void *, void *block) noexcept { std::free(block); }

    static constexpr std::size_t prefix = alignof(std::max_align_t);
    static_assert(prefix >= sizeof(std::size_t), "the size prefix must hold a size");

    static void *resource_alloc(void *user, std::size_t size) noexcept {
        if (size > SIZE_MAX - prefix)
            return nullptr;
        void *base =
            allocate_or_null(static_cast<std::pmr::memory_resource *>(user), size + prefix);
        if (!base)
            return nullptr;
        std::memcpy(base, &size, sizeof size);
        return static_cast<char *>(base) + prefix;
    }
    static void resource_free(void *user, void *block) noexcept {
        char *base = static_cast<char *>(block) - prefix;
        std::size_t size;
        std::memcpy(&size, base, sizeof size);
        static_cast<std::pmr::memory_resource *>(user)->deallocate(base, size + prefix, prefix);
    }
    static void *allocate_or_null(std::pmr::memory_resource *resource, std::size_t bytes) noexcept {
#if defined(__cpp_exceptions)
        try {
            return resource->allocate(bytes, prefix);
        } catch (...) {
            return nullptr; // must not unwind through the C library
        }
#else
        return resource->allocate(bytes, prefix);
#endif
    }

    callbacks calls_{};
    tovik_ctx ctx_;
    std::uint64_t changes_ = 0;
    // Building or dropping an index links it here: a use of the context, as
    // one thread at a time may make.
    mutable detail::watcher *watchers_ = nullptr;
};

namespace detail {

// Visits `at` and the siblings after it up to `level_end`, each with its
// subtree, as walk_tree describes; depth 0 is their level.
template <class Visitor>
void walk_nodes(tovik_tree_node *at, const tovik_list *level_end, Visitor &visitor) {
    std::size_t depth = 0;
    for (;;) {
        bool has_children = at->children.next != &at->children;
        if (!visitor.enter(node(at), depth, has_children))
            return;
        if (has_children) {
            at = holder_of<tovik_tree_node>(at->children.next);
            ++depth;
            continue;
        }
        for (;;) {
            const tovik_list *siblings_end = depth == 0 ? level_end : &at->parent->children;
            if (at->link.next != siblings_end) {
                visitor.between_siblings();
                at = holder_of<tovik_tree_node>(at->link.next);
                break;
            }
            if (depth == 0)
                return;
            at = at->parent;
            visitor.leave(node(at), --depth);
        }
    }
}

} // namespace detail

// Visits every node in document order: depth first, children in sibling
// order. A loop over parent links rather than recursion, because a name with
// a million dots makes a million levels. The visitor is called as
//   visitor.enter(node, depth, has_children), which returns false to stop;
//   visitor.leave(node, depth) after the last descendant of a node that has
//   children;
//   visitor.between_siblings() between two consecutive siblings.
// Root nodes are at depth 0.
template <class Visitor> void walk_tree(const context &ctx, Visitor &visitor) {
    tovik_list *roots_end = const_cast<tovik_list *>(&ctx.raw()->tree);
    if (roots_end->next != roots_end)
        detail::walk_nodes(detail::holder_of<tovik_tree_node>(roots_end->next), roots_end, visitor);
}

// The same walk over `top` and its descendants only, `top` at depth 0.
// Nothing for an empty node.
template <class Visitor> void walk_subtree(node top, Visitor &visitor) {
    if (top)
        detail::walk_nodes(top.raw(), top.raw()->link.next, visitor);
}

} // namespace tovik

#endif // TOVIK_CONTEXT_HPP
