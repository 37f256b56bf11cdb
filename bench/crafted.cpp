// Root names crafted against a filing index shaped by node addresses, parsed
// into a caller's arena whose address the author of the names knew, beside
// the same names in a shuffled order. The time per key is reported for
// growing counts: flat rows mean that no order of the names costs more than
// any other.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crafted_filing_order.hpp"
#include "measure.hpp"
#include "register.hpp"
#include "tovik.h"

namespace daduzozi_bench {
namespace {

using tovik_test::BumpArena;

constexpr size_t kCounts[] = {2048, 8192, 32768};

// The lines of `text` in an order fixed by a seed.
std::string shuffled_lines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size(); at += tovik_test::kCraftedLineLen)
        lines.push_back(text.substr(at, tovik_test::kCraftedLineLen));
    std::shuffle(lines.begin(), lines.end(), std::mt19937_64(20261213));
    std::string out;
    for (const std::string &line : lines)
        out += line;
    return out;
}

size_t root_nodes(const tovik_ctx &ctx) {
    size_t count = 0;
    for (const tovik_list *link = ctx.tree.next; link != &ctx.tree; link = link->next)
        ++count;
    return count;
}

// One iteration parses the whole text into the arena, emptied first, so every
// node lands where the names were crafted for.
void parse_into_arena(benchmark::State &state, size_t count, bool shuffle) {
    BumpArena arena(tovik_test::crafted_arena_bytes(count));
    std::string text = tovik_test::crafted_root_names(arena, count);
    if (shuffle)
        text = shuffled_lines(text);
    size_t wrong = 0;
    for (auto _ : state) {
        arena.reset();
        tovik_ctx ctx;
        tovik_init(&ctx, BumpArena::alloc, BumpArena::release, &arena);
        tovik_parse_data(&ctx, nullptr, text.data(), text.size());
        wrong += root_nodes(ctx) != count;
    }
    if (wrong)
        state.SkipWithError("not every name became a root node");
    count_time_per(state, "ns_per_key", double(count));
}

} // namespace

void register_crafted() {
    for (size_t count : kCounts) {
        std::string input = "crafted_" + std::to_string(count);
        benchmark::RegisterBenchmark(
            ("ours_crafted/" + input).c_str(),
            [count](benchmark::State &state) { parse_into_arena(state, count, false); });
        benchmark::RegisterBenchmark(
            ("ours_shuffled/" + input).c_str(),
            [count](benchmark::State &state) { parse_into_arena(state, count, true); });
    }
}

} // namespace daduzozi_bench
