// The library against the literal reference parser on fuzz input: every
// observable effect of a short scenario of parse calls must be the same.
//
// Input: two control bytes, then the text.
//   byte 0, bits 0-3: replace and graft flags of the first and second call
//           bit 4: the second call parses the rest of a split text (else the
//                  whole text again)
//           bit 5: the context has no free_fn
//           bit 6: one request is refused
//           bit 7: each call starts with a long generated list (see below)
//   byte 1: where the text is split, in 256ths; with bit 6, which request
//           (1-256) is refused
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/reference/differential.hpp"
#include "crafted_filing_order.hpp"

namespace {

// Long sibling lists are what the filing index is built for, and the fuzzer
// would take ages to type thousands of distinct keys itself. So the text's
// first line names a stem ("" for the root list, "net.opt_" for a list under
// a parent, a section header, "@" for names of one bucket...) and each call
// starts with numbered names under it: the first call files kLongList of
// them, the second every third name of twice that range, half of them
// already filed and half new, after the caller appended duplicates of two
// filed names. A list is indexed once a walk of 32 nodes has been paid for,
// about the 32nd name; a longer list only slows the quadratic reference
// down, and half of all inputs have one.
constexpr unsigned kLongList = 150;

// The stem "@" stands for root names that all fall into one bucket of the
// filing index, ascending: each entry leaves the names before it in a chain
// below itself, so that lookups of the first names go deep. "@<>" takes the
// same names alternately from both ends, so that each falls between the two
// before it and entries go deep too. A stem with a "*" has the number in its
// place, so that names of one length differ in their middle bytes only.
const std::string kOneBucketStem = "@";
const std::string kConvergingStem = "@<>";

std::string numbered_name(const std::string &stem, unsigned number) {
    static const std::vector<std::string> names = tovik_test::one_bucket_root_names(2 * kLongList);
    if (stem == kOneBucketStem)
        return names[number];
    if (stem == kConvergingStem)
        return names[number % 2 ? names.size() - 1 - number / 2 : number / 2];
    std::string name = stem;
    size_t star = name.find('*');
    return star == std::string::npos ? name + std::to_string(number)
                                     : name.replace(star, 1, std::to_string(number));
}

std::string numbered_lines(const std::string &stem, unsigned count, unsigned step) {
    std::string lines;
    for (unsigned number = 0; number < count; number += step)
        lines += numbered_name(stem, number) + " = " + std::to_string(number) + "\n";
    return lines;
}

void start_with_long_lists(tovik_differential::Scenario &scenario, const std::string &text) {
    std::string stem = text.substr(0, std::min<size_t>(text.find('\n'), 32));
    scenario.calls[0].text = numbered_lines(stem, kLongList, 1) + scenario.calls[0].text;
    scenario.calls[1].text = numbered_lines(stem, 2 * kLongList, 3) + scenario.calls[1].text;
    scenario.calls[1].caller_nodes = {numbered_name(stem, 3), numbered_name(stem, kLongList / 2)};
}

tovik_differential::Scenario scenario_from(const uint8_t *data, size_t size) {
    uint8_t control = data[0];
    uint8_t amount = data[1];
    std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
    auto call = [control](std::string piece, int index) {
        uint32_t flags = (control >> (2 * index)) & 1 ? TOVIK_FLAG_REPLACE : 0;
        bool under_graft = (control >> (2 * index + 1)) & 1;
        return tovik_differential::Call{std::move(piece), flags, under_graft};
    };
    tovik_differential::Scenario scenario;
    if (control & 0x10) {
        size_t cut = text.size() * amount / 256;
        scenario.calls = {call(text.substr(0, cut), 0), call(text.substr(cut), 1)};
    } else {
        scenario.calls = {call(text, 0), call(text, 1)};
    }
    scenario.with_free_fn = !(control & 0x20);
    scenario.refuse = control & 0x40 ? size_t(amount) + 1 : 0;
    if (control & 0x80)
        start_with_long_lists(scenario, text);
    return scenario;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    std::string difference = tovik_differential::compare(scenario_from(data, size)).difference;
    if (!difference.empty()) {
        fprintf(stderr, "library and reference differ at %s\n", difference.c_str());
        abort();
    }
    return 0;
}
