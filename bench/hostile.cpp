// Inputs written to make a reader slow or greedy, measured as growth: the
// time per key of `daduzozi check`'s findings as the input grows, and the
// bytes of blocks a parse asks for per byte of text. A cost that stays flat
// per key is linear; one that grows with the key count is not.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "tovik.hpp"

namespace {

// "a.a.a...a.x=1" (n levels), then n records "a=1", each a node without
// value at the top of that chain.
std::string value_less_chain(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += "a.";
    text += "x=1\n";
    for (std::size_t i = 0; i < n; ++i)
        text += "a=1\n";
    return text;
}

// n root keys of sixteen bytes that share one value of libstdc++'s string
// hash on 64-bit systems (MurmurHash64A, seed 0xc70f6907): each of its steps
// can be undone, so any first eight bytes have last eight bytes that lead to
// a chosen value.
std::string names_of_one_hash(std::size_t n) {
    constexpr std::uint64_t mul = (std::uint64_t(0xc6a4a793) << 32) + 0x5bd1e995;
    std::uint64_t inverse = mul; // Newton's iteration for the inverse modulo 2^64
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - mul * inverse;
    auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); }; // its own inverse
    const std::uint64_t start = 0xc70f6907 ^ (16 * mul);
    const std::uint64_t wanted = 0x0123456789abcdefu * inverse;
    std::string text;
    for (std::size_t index = 0, made = 0; made < n; ++index) {
        char name[17];
        std::snprintf(name, 9, "k%07zu", index % 10000000);
        std::uint64_t head;
        std::memcpy(&head, name, 8);
        std::uint64_t after_head = (start ^ (shift_mix(head * mul) * mul)) * mul;
        std::uint64_t tail = shift_mix((wanted ^ after_head) * inverse) * inverse;
        std::memcpy(name + 8, &tail, 8);
        name[16] = '\0';
        bool plain = true;
        for (int at = 8; at < 16; ++at) {
            unsigned char byte = static_cast<unsigned char>(name[at]);
            plain = plain && byte > 0x20 && byte != 0x7f && !std::strchr("=.[]\"';#\\", byte);
        }
        if (!plain)
            continue;
        text.append(name, 16).append("=1\n");
        ++made;
    }
    return text;
}

// A section name of `length` bytes above 5,000 keys "k=1".
std::string long_section(std::size_t length) {
    std::string text = "[" + std::string(length, 's') + "]\n";
    for (int i = 0; i < 5000; ++i)
        text += "k=1\n";
    return text;
}

// 5,000 distinct names of `levels` segments each: "kI.a.a...a=1".
std::string deep_names(std::size_t levels) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "k" + std::to_string(i);
        for (std::size_t level = 1; level < levels; ++level)
            text += ".a";
        text += "=1\n";
    }
    return text;
}

// The findings of one text, parse included, per key.
void check_findings(benchmark::State &state, std::string (*make)(std::size_t)) {
    std::size_t n = static_cast<std::size_t>(state.range(0));
    std::string text = make(n);
    for (auto _ : state) {
        tovik::context config;
        tovik::positions where;
        if (!config.parse(text, where)) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(tovik::find_findings(text, config, where, 0));
    }
    // Seconds per key, shown with its unit prefix (n for nanoseconds).
    state.counters["per_key"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Counts the bytes of the blocks held at the peak of a parse.
class CountingResource : public std::pmr::memory_resource {
  public:
    std::size_t peak = 0;

  private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override {
        held_ += bytes;
        peak = held_ > peak ? held_ : peak;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void *block, std::size_t bytes, std::size_t alignment) override {
        held_ -= bytes;
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override {
        return this == &other;
    }
    std::size_t held_ = 0;
};

// Bytes of blocks per byte of text.
void amplification(benchmark::State &state, std::string (*make)(std::size_t)) {
    std::string text = make(static_cast<std::size_t>(state.range(0)));
    std::size_t peak = 0;
    for (auto _ : state) {
        CountingResource counted;
        {
            tovik::context config(&counted);
            if (!config.parse(text)) {
                state.SkipWithError("parse failed");
                return;
            }
        }
        peak = counted.peak;
    }
    state.counters["input_bytes"] = double(text.size());
    state.counters["block_bytes"] = double(peak);
    state.counters["blocks_per_input_byte"] = double(peak) / double(text.size());
}

void check_chain(benchmark::State &state) { check_findings(state, value_less_chain); }
// The names above, with a counter that says whether they do share one
// std::hash value here (1), or are merely of one length (0).
void check_names(benchmark::State &state) {
    std::string text = names_of_one_hash(static_cast<std::size_t>(state.range(0)));
    std::size_t first = std::hash<std::string_view>()(std::string_view(text).substr(0, 16));
    bool shared = true;
    for (std::size_t at = 0; at < text.size(); at += 19)
        shared =
            shared && std::hash<std::string_view>()(std::string_view(text).substr(at, 16)) == first;
    state.counters["one_std_hash"] = shared;
    check_findings(state, names_of_one_hash);
}
void section_name(benchmark::State &state) { amplification(state, long_section); }
void dotted_depth(benchmark::State &state) { amplification(state, deep_names); }

BENCHMARK(check_chain)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK(check_names)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(section_name)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(dotted_depth)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
