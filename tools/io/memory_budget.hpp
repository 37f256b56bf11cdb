// How much memory the command lets a parse take. A small text can ask for
// far more than its size (every record carries its section name, and every
// dotted name its path), so the command refuses past a budget instead of
// letting the system kill it, or any other process, for want of memory.
#pragma once

#include <cstddef>

#include "tovik.hpp"

namespace daduzozi_cli {

// The allocate and release callbacks of a context: blocks from malloc while
// the bytes held stay within the budget; a request past it is refused, which
// the library takes as any refused allocation, and remembered.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    // An empty context whose blocks come from this budget, which must
    // outlive it.
    tovik::context context() { return tovik::context(allocate, release, this); }

    std::size_t limit() const { return limit_; }
    // Raises the limit to `limit` when that is more.
    void raise_to(std::size_t limit) { limit_ = limit > limit_ ? limit : limit_; }
    // True once a request was refused for the budget.
    bool exceeded() const { return exceeded_; }

  private:
    static void *allocate(void *budget, std::size_t size) noexcept;
    static void release(void *budget, void *block) noexcept;

    std::size_t limit_;
    std::size_t held_ = 0;
    bool exceeded_ = false;
};

// The budget when --max-memory is not given: 1 GiB, or 64 times the bytes
// of the inputs when that is more, so that every ordinary file goes through
// (a line of a few bytes makes two blocks of some sixty bytes each).
std::size_t default_memory_budget(std::size_t input_bytes);

// Reads a --max-memory SIZE: a number of bytes, or of KiB, MiB, GiB or TiB
// with the suffix K, M, G or T. False for anything else, zero included.
bool read_memory_size(const char *text, std::size_t &size);

// The error for a text refused by the budget: "the text needs more than N
// MiB (--max-memory)".
const char *over_budget_reason(const MemoryBudget &budget);

} // namespace daduzozi_cli
