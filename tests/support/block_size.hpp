// Test support without a test framework: the size rule of record and node
// blocks, written once for every test and tool that predicts or checks the
// library's requests. (The literal reference parser keeps its own copy, so
// that it stays a second reading of the rule.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tovik_test {

// A text of `len` bytes takes len + 1 bytes (its NUL) rounded up to a
// multiple of 4. For lengths whose area fits in size_t.
constexpr size_t text_area(size_t len) { return (len + 1 + 3) / 4 * 4; }

// A block of `fixed` bytes of fields, then the name's area, then the value's
// area if there is a value; nothing when that size exceeds SIZE_MAX.
constexpr std::optional<size_t> block_size(size_t fixed, size_t name_len,
                                           std::optional<size_t> value_len) {
    constexpr size_t largest_text = SIZE_MAX - 4;
    size_t size = fixed;
    for (std::optional<size_t> len : {std::optional<size_t>(name_len), value_len}) {
        if (!len)
            continue;
        if (*len > largest_text || text_area(*len) > SIZE_MAX - size)
            return std::nullopt;
        size += text_area(*len);
    }
    return size;
}

} // namespace tovik_test
