// Inputs written to make a reader slow or greedy, measured as growth: the
// time per key of `daduzozi check`'s findings as the input grows, and the
// bytes of blocks a parse asks for per byte of text. A cost that stays flat
// per key is linear; one that grows with the key count is not.
#include <cstddef>
#include <cstdio>
#include <memory_resource>
#include <string>

#include <benchmark/benchmark.h>

#include "findings.hpp"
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

// n root keys of sixteen bytes, the shape of names that could be made to
// share a hash value in an unkeyed table.
std::string sixteen_byte_names(std::size_t n) {
    std::string text;
    char line[32];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "k%015zu=1\n", i * 2654435761u % 1000000000000000u);
        text += line;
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
        benchmark::DoNotOptimize(daduzozi_cli::find_findings(text, config, where, 0));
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
void check_names(benchmark::State &state) { check_findings(state, sixteen_byte_names); }
void section_name(benchmark::State &state) { amplification(state, long_section); }
void dotted_depth(benchmark::State &state) { amplification(state, deep_names); }

BENCHMARK(check_chain)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK(check_names)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(section_name)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(dotted_depth)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
