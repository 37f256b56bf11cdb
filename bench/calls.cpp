// Parse calls into content that is already there: many one-key calls into a
// big root list, timed per call beside the literal reference parser, and a
// second layer that overrides every key of typical.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "measure.hpp"
#include "reference_parser.hpp"
#include "register.hpp"
#include "tovik.h"

namespace daduzozi_bench {
namespace {

// A program that keeps a big configuration and merges small pieces into it.
constexpr unsigned kRootNodes = 20000;
constexpr unsigned kCalls = 300;

std::string root_name(unsigned index) {
    char name[16];
    std::snprintf(name, sizeof name, "option_%05u", index);
    return name;
}

// Every other call names an existing root node, spread evenly over the list;
// the others add a name, which walks the whole list first.
std::vector<std::string> one_key_calls() {
    std::vector<std::string> texts;
    for (unsigned call = 0; call < kCalls; ++call) {
        unsigned index = call % 2 ? kRootNodes + call : call / 2 * (2 * kRootNodes / kCalls);
        texts.push_back(root_name(index) + " = " + std::to_string(call) + "\n");
    }
    return texts;
}

size_t length_of(const tovik_list &sentinel) {
    size_t length = 0;
    for (const tovik_list *link = sentinel.next; link != &sentinel; link = link->next)
        ++length;
    return length;
}

// Added node by node, so that setting up costs the same whichever parser is
// measured after it.
bool fill_root_list(tovik_ctx &ctx) {
    for (unsigned index = 0; index < kRootNodes; ++index) {
        std::string name = root_name(index);
        if (!tovik_add_valuenode(&ctx, nullptr, name.data(), name.size(), "0", 1))
            return false;
    }
    return true;
}

// One benchmark iteration is one call, and a run is exactly kCalls of them:
// the list grows by a new name in half of the calls, so a run of its own
// choosing would measure a longer list.
template <ParseFn parse, uint32_t flags> void calls_into_big_tree(benchmark::State &state) {
    static const std::vector<std::string> texts = one_key_calls();
    HeldContext held;
    if (!fill_root_list(held.ctx)) {
        state.SkipWithError("the root list could not be filled");
        return;
    }
    size_t call = 0, failed = 0;
    for (auto _ : state) {
        const std::string &text = texts[call++ % texts.size()];
        failed += parse(&held.ctx, nullptr, text.data(), text.size(), flags) != 0;
    }
    size_t added = std::min<size_t>(call / 2, kCalls / 2);
    if (failed || length_of(held.ctx.tree) != kRootNodes + added ||
        length_of(held.ctx.records) != call)
        state.SkipWithError("the calls did not file one key each");
    state.counters["root_nodes"] = double(length_of(held.ctx.tree));
}

// The same keys under the same sections with other values, as a local file
// that overrides a shipped one would give them.
std::string override_layer(const Input &in) {
    std::string text;
    const std::string *section = nullptr;
    for (const KeyName &name : in.keys) {
        if (!section || *section != name.section) {
            section = &name.section;
            text += "[" + name.section + "]\n";
        }
        text += name.key + " = layered\n";
    }
    return text;
}

int parse_text(tovik_ctx &ctx, const std::string &text, uint32_t flags) {
    return tovik_parse_data_ex(&ctx, nullptr, text.data(), text.size(), flags);
}

// The first layer: one call into an empty context (releasing it is not timed).
void first_layer(benchmark::State &state, const Input &in) {
    for (auto _ : state) {
        tovik_ctx ctx;
        tovik_init(&ctx, heap_alloc, heap_free, nullptr);
        parse_text(ctx, in.text, 0);
        state.PauseTiming();
        tovik_deinit(&ctx);
        state.ResumeTiming();
    }
    count_throughput(state, in);
}

// The second call alone, replacing every node the first one made for a key
// and releasing the replaced ones.
void replacing_layer(benchmark::State &state, const Input &in) {
    const std::string layer = override_layer(in);
    size_t failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tovik_ctx ctx;
        tovik_init(&ctx, heap_alloc, heap_free, nullptr);
        parse_text(ctx, in.text, 0);
        state.ResumeTiming();
        failed += parse_text(ctx, layer, TOVIK_FLAG_REPLACE) != 0;
        state.PauseTiming();
        tovik_deinit(&ctx);
        state.ResumeTiming();
    }
    if (failed)
        state.SkipWithError("the second layer was not parsed");
    count_throughput(state, in);
}

void add_big_tree_benchmark(const std::string &name, void (*fn)(benchmark::State &)) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(kCalls);
}

// Many calls that each add keys to one long list: nothing may persist from
// one call to the next, so every call that adds a name must learn that no
// node of the list holds it, and walks the whole list at least once. A run
// times one call adding kKeysPerCall new keys to a section that already
// holds `nodes` keys; the floor is one walk of the list for a missing name.
constexpr size_t kKeysPerCall = 1000;

std::string section_keys(size_t first, size_t count) {
    std::string text = "[s]\n";
    for (size_t key = first; key < first + count; ++key)
        text += "key_" + std::to_string(key) + " = 1\n";
    return text;
}

// Filling the list and releasing everything are not timed.
void call_into_long_list(benchmark::State &state) {
    size_t nodes = size_t(state.range(0));
    const std::string filled = section_keys(0, nodes);
    const std::string added = section_keys(nodes, kKeysPerCall);
    size_t wrong = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tovik_ctx ctx;
        tovik_init(&ctx, heap_alloc, heap_free, nullptr);
        parse_text(ctx, filled, 0);
        state.ResumeTiming();
        parse_text(ctx, added, 0);
        state.PauseTiming();
        tovik_tree_node *section = tovik_find_tree_node(&ctx, nullptr, "s", 1);
        wrong += !section || length_of(section->children) != nodes + kKeysPerCall;
        tovik_deinit(&ctx);
        state.ResumeTiming();
    }
    if (wrong)
        state.SkipWithError("the call did not add every key");
    count_time_per(state, "ns_per_node_in_list", double(nodes));
}

void walk_of_long_list(benchmark::State &state) {
    size_t nodes = size_t(state.range(0));
    HeldContext held;
    parse_text(held.ctx, section_keys(0, nodes), 0);
    tovik_tree_node *section = tovik_find_tree_node(&held.ctx, nullptr, "s", 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(tovik_find_tree_node(&held.ctx, section, "missing", 7));
    count_time_per(state, "ns_per_node_in_list", double(nodes));
}

} // namespace

void register_calls() {
    add_big_tree_benchmark("ours_calls/big_tree", calls_into_big_tree<tovik_parse_data_ex, 0>);
    add_big_tree_benchmark("ours_calls/big_tree_replace",
                           calls_into_big_tree<tovik_parse_data_ex, TOVIK_FLAG_REPLACE>);
    add_big_tree_benchmark("reference_calls/big_tree",
                           calls_into_big_tree<tovik_reference::parse_data_ex, 0>);
    add_big_tree_benchmark("reference_calls/big_tree_replace",
                           calls_into_big_tree<tovik_reference::parse_data_ex, TOVIK_FLAG_REPLACE>);
    benchmark::RegisterBenchmark("ours_call_into_long_list", call_into_long_list)
        ->Iterations(5)
        ->Arg(10000)
        ->Arg(100000)
        ->Arg(300000);
    benchmark::RegisterBenchmark("walk_of_long_list", walk_of_long_list)
        ->Arg(10000)
        ->Arg(100000)
        ->Arg(300000);
    add_benchmark("ours_layer_first", "typical", first_layer);
    add_benchmark("ours_layer_replace", "typical", replacing_layer);
}

} // namespace daduzozi_bench
