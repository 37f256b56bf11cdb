// Test support for the C++ layer: contexts on a TrackingAllocator, checked
// whole by the invariant checker, and the tree's dotted paths.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovik.hpp"
#include "tracking_allocator.hpp"

namespace tovik_test {

inline tovik::context tracked_context(TrackingAllocator &heap) {
    return tovik::context(TrackingAllocator::alloc, TrackingAllocator::release, &heap);
}

inline void expect_all_released(const TrackingAllocator &heap) {
    EXPECT_EQ(0u, heap.live_blocks()) << "blocks leaked";
    EXPECT_TRUE(heap.errors.empty()) << heap.errors.front();
}

// Every list, record and node of `ctx` keeps its promises, each block a live
// one of `heap`.
inline void expect_sound(const tovik::context &ctx, const TrackingAllocator &heap) {
    EXPECT_EQ("", invariant_violations(*ctx.raw(), heap));
}

// A context on a TrackingAllocator that must end every test sound, and then
// give every block back.
class TrackedContextTest : public ::testing::Test {
  protected:
    void TearDown() override {
        expect_sound(ctx, heap);
        ctx.clear();
        expect_all_released(heap);
    }

    TrackingAllocator heap;
    tovik::context ctx = tracked_context(heap);
};

// Every node below `from` (the root for an empty node), depth first, with
// its path from there: names joined with dots as they are stored, so later
// duplicates and names holding dots or nothing are all listed.
struct NodePath {
    tovik::node node;
    std::string path;
};

inline void collect_paths(tovik::node_range children, const std::string &prefix,
                          std::vector<NodePath> &out) {
    for (tovik::node n : children) {
        std::string path =
            prefix.empty() ? std::string(n.name()) : prefix + '.' + std::string(n.name());
        out.push_back({n, path});
        collect_paths(n.children(), path, out);
    }
}

inline std::vector<NodePath> paths_below(const tovik::context &ctx, tovik::node from = {}) {
    std::vector<NodePath> out;
    collect_paths(from ? from.children() : ctx.roots(), "", out);
    return out;
}

} // namespace tovik_test
