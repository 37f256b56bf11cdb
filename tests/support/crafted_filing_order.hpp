// Test support without a test framework: root names crafted against a filing
// index that took its tree shapes from node addresses. That index put a name
// into one of 1,024 buckets by an unkeyed hash and shaped each bucket's tree
// by priorities mixed from the node addresses, so whoever knows where the
// nodes will land (a caller's arena at a fixed address) could pick names of
// one bucket and order them so that the bucket's tree became a list: every
// new name then walked all names before it. The library no longer depends on
// addresses; the input stays, as the attack it was, in the hostile-input
// tests and the benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "block_size.hpp"
#include "tovik.h"

namespace tovik_test {

// Blocks handed out in request order, each at the next multiple of 16 bytes
// of one buffer: where every block lands follows from the sizes requested.
class BumpArena {
  public:
    static constexpr size_t kStep = 16;

    explicit BumpArena(size_t capacity)
        : bytes_(new unsigned char[capacity + kStep]), capacity_(capacity) {}

    static void *alloc(void *arena, size_t size) {
        return static_cast<BumpArena *>(arena)->take(size);
    }
    static void release(void *, void *) {}

    // Where the block after `used` bytes of requests lands.
    uintptr_t at(size_t used) const { return base() + used; }
    static size_t footprint(size_t size) { return (size + kStep - 1) / kStep * kStep; }
    void reset() { used_ = 0; }

  private:
    uintptr_t base() const {
        uintptr_t start = reinterpret_cast<uintptr_t>(bytes_.get());
        return (start + kStep - 1) / kStep * kStep;
    }
    void *take(size_t size) {
        if (size > capacity_ - used_)
            return nullptr;
        void *block = reinterpret_cast<void *>(at(used_));
        used_ += footprint(size);
        return block;
    }

    std::unique_ptr<unsigned char[]> bytes_;
    size_t capacity_;
    size_t used_ = 0;
};

// Every line of a crafted text is "NAME=1" and a line feed, NAME twelve bytes.
constexpr size_t kCraftedNameLen = 12;
constexpr size_t kCraftedLineLen = kCraftedNameLen + 3;

namespace crafted_detail {

constexpr uint64_t kOdd = 0x9e3779b97f4a7c15ULL;

inline uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The old index's priority of a node at `address`.
inline uint32_t priority_of(uintptr_t address) {
    return static_cast<uint32_t>(mix(static_cast<uint64_t>(address)) >> 32);
}

// "n" and the number in hexadecimal digits.
inline std::string numbered_name(uint64_t number) {
    std::string name(kCraftedNameLen, 'n');
    for (size_t at = name.size(); at-- > 1; number >>= 4)
        name[at] = "0123456789abcdef"[number & 15];
    return name;
}

} // namespace crafted_detail

// The filing index's bucket of a root name (no parent); its hash is not keyed.
inline unsigned index_bucket_of_root_name(const std::string &name) {
    using crafted_detail::kOdd;
    using crafted_detail::mix;
    uint64_t h = name.size() * kOdd;
    size_t at = 0;
    for (; name.size() - at >= sizeof(uint64_t); at += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, name.data() + at, sizeof word);
        h = (h ^ word) * kOdd;
    }
    if (at != name.size()) {
        uint64_t tail = 0;
        std::memcpy(&tail, name.data() + at, name.size() - at);
        h = (h ^ tail) * kOdd;
    }
    return static_cast<unsigned>(mix(h) >> 54);
}

// `count` distinct root names of one bucket of the filing index, ascending.
inline std::vector<std::string> one_bucket_root_names(size_t count) {
    std::vector<std::string> names;
    unsigned bucket = index_bucket_of_root_name(crafted_detail::numbered_name(0));
    for (uint64_t number = 0; names.size() < count; ++number) {
        std::string name = crafted_detail::numbered_name(number);
        if (index_bucket_of_root_name(name) == bucket)
            names.push_back(name);
    }
    return names;
}

// The bytes that parsing `count` crafted names into an empty context on
// `arena` requests: first every record, then every node.
inline size_t crafted_arena_bytes(size_t count) {
    size_t record = *block_size(sizeof(tovik_kv), kCraftedNameLen, 1);
    size_t node = *block_size(sizeof(tovik_tree_node), kCraftedNameLen, 1);
    return count * (BumpArena::footprint(record) + BumpArena::footprint(node));
}

// The address where the node of the crafted text's line `line` lands.
inline uintptr_t crafted_node_address(const BumpArena &arena, size_t count, size_t line) {
    size_t record = *block_size(sizeof(tovik_kv), kCraftedNameLen, 1);
    size_t node = *block_size(sizeof(tovik_tree_node), kCraftedNameLen, 1);
    return arena.at(count * BumpArena::footprint(record) + line * BumpArena::footprint(node));
}

// `count` distinct root names of one bucket, one "NAME=1" line each, in the
// order that makes that bucket's tree a list when the text is parsed into an
// empty context on `arena` (freshly reset): the name of rising rank goes to
// the node of rising priority.
inline std::string crafted_root_names(const BumpArena &arena, size_t count) {
    using crafted_detail::priority_of;
    std::vector<std::string> names = one_bucket_root_names(count);
    std::vector<size_t> by_priority(count);
    std::iota(by_priority.begin(), by_priority.end(), size_t(0));
    std::sort(by_priority.begin(), by_priority.end(), [&](size_t a, size_t b) {
        return priority_of(crafted_node_address(arena, count, a)) <
               priority_of(crafted_node_address(arena, count, b));
    });
    std::vector<const std::string *> name_of_line(count);
    for (size_t rank = 0; rank < count; ++rank)
        name_of_line[by_priority[rank]] = &names[rank];
    std::string text;
    text.reserve(count * kCraftedLineLen);
    for (const std::string *name : name_of_line)
        text += *name + "=1\n";
    return text;
}

} // namespace tovik_test
