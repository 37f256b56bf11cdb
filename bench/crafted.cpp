// Root names crafted against a filing index shaped by node addresses, parsed
// into a caller's arena whose address the author of the names knew, beside
// the same names in a shuffled order. The time per key is reported for
// growing counts: flat rows mean that no order of the names costs more than
// any other. A third order takes the names alternately from both ends of
// their sorted order, so that each falls between the two before it: with no
// splaying, the tree of their bucket would grow one level per name.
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

enum class Order { crafted, shuffled, converging };

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size(); at += tovik_test::kCraftedLineLen)
        lines.push_back(text.substr(at, tovik_test::kCraftedLineLen));
    return lines;
}

// The lines of `text` in an order fixed by a seed, or sorted and then taken
// alternately from the front and the back.
std::string reordered(const std::string &text, Order order) {
    std::vector<std::string> lines = lines_of(text);
    std::string out;
    if (order == Order::shuffled) {
        std::shuffle(lines.begin(), lines.end(), std::mt19937_64(20261213));
        for (const std::string &line : lines)
            out += line;
        return out;
    }
    std::sort(lines.begin(), lines.end());
    for (size_t i = 0; i < lines.size(); ++i)
        out += lines[i % 2 ? lines.size() - 1 - i / 2 : i / 2];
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
void parse_into_arena(benchmark::State &state, size_t count, Order order) {
    BumpArena arena(tovik_test::crafted_arena_bytes(count));
    std::string text = tovik_test::crafted_root_names(arena, count);
    if (order != Order::crafted)
        text = reordered(text, order);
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
            [count](benchmark::State &state) { parse_into_arena(state, count, Order::crafted); });
        benchmark::RegisterBenchmark(
            ("ours_shuffled/" + input).c_str(),
            [count](benchmark::State &state) { parse_into_arena(state, count, Order::shuffled); });
        benchmark::RegisterBenchmark(("ours_converging/" + input).c_str(),
                                     [count](benchmark::State &state) {
                                         parse_into_arena(state, count, Order::converging);
                                     });
    }
}

} // namespace daduzozi_bench
