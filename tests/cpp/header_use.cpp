// Compiled only, under each compiler and language version, with and without
// exceptions and RTTI: touches every part of tovik.hpp so that all of it is
// instantiated.
#include <iterator>
#include <cstddef>
#include <memory_resource>
#include <optional>
#include <utility>

#include "tovik.hpp"

// Returns a total built from every result, so each call's result is used.
int use_every_part(std::pmr::memory_resource *resource) {
    tovik::context malloc_backed;
    tovik::context resource_backed(resource);
    // Built from null allocate, release and user pointers, then overwritten by move assignment
    // below.
    tovik::context caller_backed(nullptr, nullptr, nullptr);
    tovik::parse_result parsed = malloc_backed.parse("[a]\nb = 1\n");
    // Parses into a new root subnode "p" with the replace flag.
    resource_backed.parse("x = 1\n", resource_backed.add_subnode({}, "p"), tovik::replace);
    caller_backed = std::move(resource_backed);
    tovik::context moved(std::move(caller_backed));

    int total = 0;
    for (tovik::record r : malloc_backed.records())
        total += static_cast<int>(r.name().size() + r.value().size()) + (r.raw() != nullptr);
    for (tovik::node n : moved.roots())
        for (tovik::node child : n.children())
            total += child.value() ? static_cast<int>(child.value()->size()) : 0;

    const tovik::context &reader = malloc_backed;
    tovik::node b = reader.find("a.b");
    // An empty node as the start looks "a" up from the roots, so b's parent must be that node.
    total += b && b.parent() == reader.find(tovik::node(), "a") ? 1 : 0;
    total += reader.find_child({}, "a") ? 1 : 0;
    total += reader.find_record("a.b") != tovik::record() ? 1 : 0;
    total += static_cast<int>(std::distance(reader.roots().begin(), reader.roots().end()));
    total += reader.raw()->state;

    tovik::index idx(reader, resource);
    // The index's lookups by full path and by parent plus name must both land on the node the
    // context finds.
    total += idx.find("a.b") == b && idx.find(reader.find("a"), "b") == b ? 1 : 0;
    total += idx.find_record("a.b").name().size() > 0 ? 1 : 0;
    tovik::index copied(idx);
    tovik::index moved_index(std::move(copied));
    // The moved-from index is assigned to again, then moved back, so copy and move assignment are
    // both used.
    copied = moved_index;
    moved_index = std::move(copied);
    total += moved_index.current() && reader.changes() > 0 ? 1 : 0;

    total += parsed && parsed.status() == tovik::parse_status::complete &&
                     parsed != tovik::parse_status::out_of_memory
                 ? 1
                 : 0;
    struct counter {
        int nodes = 0;
        // enter returns false from the 100th call on.
        bool enter(tovik::node, std::size_t, bool) { return ++nodes < 100; }
        void leave(tovik::node, std::size_t) {}
        void between_siblings() {}
    } visits;
    tovik::walk_tree(reader, visits);
    tovik::walk_subtree(b, visits);
    total += visits.nodes;
    std::optional<tovik::node> made = malloc_backed.find_or_add(b, "x.y");
    total += made && *made ? 1 : 0;

    malloc_backed.add_valuenode(b, "c", "2");
    // free_node returns the iterator after the freed node, so children holding a value are freed
    // while the loop walks on.
    for (auto it = b.children().begin(); it != b.children().end();)
        it = it->value() ? malloc_backed.free_node(it) : std::next(it);
    malloc_backed.free_node(malloc_backed.find("a.b.c"));
    malloc_backed.free_tree();
    malloc_backed.clear();
    // Once cleared, the record list's head links to itself.
    total += malloc_backed.raw()->records.next == &malloc_backed.raw()->records;
    return total;
}
