#include "memory_budget.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace daduzozi_cli {

namespace {

// The release callback is given no size, so each block carries it in
// front; the prefix keeps the block aligned for pointers, as the library
// needs.
union Prefix {
    std::size_t size;
    void *alignment;
};

} // namespace

void *MemoryBudget::allocate(void *budget, std::size_t size) noexcept {
    MemoryBudget &b = *static_cast<MemoryBudget *>(budget);
    std::size_t whole = size + sizeof(Prefix);
    if (whole < size || whole > b.limit_ - b.held_) {
        b.exceeded_ = true;
        return nullptr;
    }
    auto *block = static_cast<Prefix *>(std::malloc(whole));
    if (!block)
        return nullptr;
    block->size = whole;
    b.held_ += whole;
    return block + 1;
}

void MemoryBudget::release(void *budget, void *block) noexcept {
    Prefix *start = static_cast<Prefix *>(block) - 1;
    static_cast<MemoryBudget *>(budget)->held_ -= start->size;
    std::free(start);
}

std::size_t default_memory_budget(std::size_t input_bytes) {
    constexpr std::size_t floor = std::size_t(1) << 30;
    constexpr std::size_t times = 64;
    if (input_bytes > SIZE_MAX / times)
        return SIZE_MAX;
    return input_bytes * times > floor ? input_bytes * times : floor;
}

bool read_memory_size(const char *text, std::size_t &size) {
    if (*text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long number = std::strtoull(text, &end, 10);
    if (errno == ERANGE)
        return false;
    int shift = 0;
    switch (*end) {
    case 'K':
        shift = 10;
        break;
    case 'M':
        shift = 20;
        break;
    case 'G':
        shift = 30;
        break;
    case 'T':
        shift = 40;
        break;
    case '\0':
        break;
    default:
        return false;
    }
    if (shift != 0 && *++end != '\0')
        return false;
    if (number == 0 || number > (SIZE_MAX >> shift))
        return false;
    size = static_cast<std::size_t>(number) << shift;
    return true;
}

// In MiB, rounded down, so that the message stays true; a budget under one
// MiB in KiB, and under one KiB in bytes.
const char *over_budget_reason(const MemoryBudget &budget) {
    std::size_t limit = budget.limit();
    int shift = limit >= (std::size_t(1) << 20) ? 20 : limit >= 1024 ? 10 : 0;
    static char reason[80];
    std::snprintf(reason, sizeof reason, "the text needs more than %zu %s (--max-memory)",
                  limit >> shift,
                  shift == 20   ? "MiB"
                  : shift == 10 ? "KiB"
                                : "bytes");
    return reason;
}

} // namespace daduzozi_cli
