// Long sibling lists, where the filing pass indexes the lists it walks most:
// misses and hits, at the root, in a section and under the caller's node,
// replacements of indexed nodes and of the owners of indexed lists, and
// duplicate names that the caller added. Shared by the differential tests
// and the tests that check that a broken copy of the library is caught.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crafted_filing_order.hpp"
#include "differential.hpp"

namespace tovik_differential {

// Long sibling lists, where the filing pass indexes the lists it walks most.
// `keys` lines "PREFIXk<i> = <i>" for i = first, first + step, ... (mod
// `modulo`), after an optional section header.
inline std::string key_lines(const std::string &header, const std::string &prefix, size_t keys,
                             size_t first = 0, size_t step = 1, size_t modulo = SIZE_MAX) {
    std::string text = header.empty() ? "" : "[" + header + "]\n";
    for (size_t i = 0, k = first; i < keys; ++i, k = (k + step) % modulo)
        text += prefix + "k" + std::to_string(k) + " = " + std::to_string(i) + "\n";
    return text;
}

// Path nodes with children lists long enough to be indexed themselves, so
// that a replacement releases (or unlinks) indexed lists with their owner.
inline std::string nested_lists(size_t owners, size_t children) {
    std::string text = "[w]\n";
    for (size_t o = 0; o < owners; ++o)
        text += key_lines("", "k" + std::to_string(o * 7) + ".", children);
    return text;
}

// Root names that all fall into one bucket of the filing index, each line
// "NAME = <i>". Ascending, each entry leaves the names before it in a chain
// below itself, so that lookups of the first names go deep and are splayed.
inline std::string one_bucket_lines(size_t names, bool descending = false) {
    std::vector<std::string> ascending = tovik_test::one_bucket_root_names(names);
    std::string text;
    for (size_t i = 0; i < names; ++i)
        text += ascending[descending ? names - 1 - i : i] + " = " + std::to_string(i) + "\n";
    return text;
}

// The same one-bucket names taken alternately from both ends: each entry
// falls between the two before it, so that the trees grow deep where the
// names are entered, not only where they are looked up.
inline std::string one_bucket_converging_lines(size_t names) {
    std::vector<std::string> ascending = tovik_test::one_bucket_root_names(names);
    std::string text;
    for (size_t i = 0; i < names; ++i)
        text += ascending[i % 2 ? names - 1 - i / 2 : i / 2] + " = " + std::to_string(i) + "\n";
    return text;
}

// Names of one length that share their first and last eight bytes and
// differ only between them, and names of three and five bytes that differ
// only in their middle byte, each `count` of them in one section.
inline std::string names_differing_in_the_middle(size_t count) {
    std::string text = "[m]\n";
    for (size_t i = 0; i < count; ++i) {
        std::string digits = std::to_string(10000 + i);
        char middle = static_cast<char>('!' + i % 90);
        text += "section_" + digits + "_of_a_long_common_tail = " + digits + "\n";
        text += std::string("a") + middle + "z = 3\n";
        text += std::string("ab") + middle + "yz = 5\n";
    }
    return text;
}

struct LongListCase {
    const char *what;
    std::vector<Call> calls;
};

inline const std::vector<LongListCase> &long_list_cases() {
    const std::string wide = key_lines("w", "", 600);
    static const std::vector<LongListCase> cases = {
        {"one section, all misses", {{wide}}},
        {"root list, all misses", {{key_lines("", "", 600)}}},
        {"under the graft node, replacing", {{wide, TOVIK_FLAG_REPLACE, true}}},
        {"repeats in one call", {{key_lines("w", "", 900, 0, 7, 450)}}},
        {"repeats in one call, replacing",
         {{key_lines("w", "", 900, 0, 7, 450), TOVIK_FLAG_REPLACE}}},
        // The second call starts with an unindexed list and hits deep in it,
        // so the list is indexed up to a frontier and walked beyond it.
        {"scattered hits in a later call", {{wide}, {key_lines("w", "", 700, 300, 37, 650)}}},
        {"scattered hits in a later call, replacing",
         {{wide}, {key_lines("w", "", 700, 300, 37, 650), TOVIK_FLAG_REPLACE}}},
        {"hits and misses, three calls",
         {{wide}, {key_lines("w", "", 500, 550, 1), TOVIK_FLAG_REPLACE}, {wide, 0}}},
        {"replacing owners of indexed lists", {{nested_lists(40, 60)}, {wide, TOVIK_FLAG_REPLACE}}},
        {"replacing owners in the same call",
         {{nested_lists(40, 60) + key_lines("w", "", 300, 0, 7), TOVIK_FLAG_REPLACE}}},
        {"duplicates the caller added",
         {{wide, 0, false, {"w", "w"}},
          {key_lines("w", "", 300, 100, 3), TOVIK_FLAG_REPLACE, false, {"w"}}}},
        {"duplicate siblings the caller added to an indexed list",
         {{wide},
          {"[w]\nk5=a\nk700=b\n" + key_lines("w", "", 200, 400, 1),
           TOVIK_FLAG_REPLACE,
           false,
           {"w"}}}},
        {"caller duplicates in the list filed into",
         {{key_lines("", "", 400), 0, true, {"k3", "k3", "k399", "k1000"}},
          {key_lines("", "", 500, 0, 3, 1001), TOVIK_FLAG_REPLACE, true, {"k3", "k1000"}}}},
        // Misses index the whole list first, so that both nodes of each
        // duplicate pair are entries when the replacing hits arrive.
        {"caller duplicates looked up in a wholly indexed list",
         {{key_lines("", "", 400)},
          {key_lines("", "", 100, 1000) + key_lines("", "", 50), TOVIK_FLAG_REPLACE, false,
           [] {
               std::vector<std::string> names;
               for (int k = 0; k < 50; ++k)
                   names.push_back("k" + std::to_string(k));
               return names;
           }()}}},
        {"long names",
         {{key_lines("w", "a_rather_long_option_name_", 300)},
          {key_lines("w", "a_rather_long_option_name_", 300, 7, 11, 320), TOVIK_FLAG_REPLACE}}},
        {"one bucket, ascending", {{one_bucket_lines(500)}}},
        {"one bucket, descending, then hits in one call",
         {{one_bucket_lines(500, true) + one_bucket_lines(500), TOVIK_FLAG_REPLACE}}},
        {"one bucket, ascending, then hits from the far end, replacing",
         {{one_bucket_lines(500)}, {one_bucket_lines(400, true), TOVIK_FLAG_REPLACE}}},
        {"one bucket, misses and then hits in one call",
         {{one_bucket_lines(500) + one_bucket_lines(500)}}},
        {"one bucket, misses and hits in one call, replacing",
         {{one_bucket_lines(300) + one_bucket_lines(500, true), TOVIK_FLAG_REPLACE}}},
        {"one bucket, converging from both ends, then misses and hits in a later call",
         {{one_bucket_converging_lines(500)},
          {key_lines("", "z", 100) + one_bucket_lines(500), TOVIK_FLAG_REPLACE}}},
        {"one bucket, converging from both ends, then hits replacing",
         {{one_bucket_converging_lines(400) + one_bucket_converging_lines(400)},
          {one_bucket_lines(400, true), TOVIK_FLAG_REPLACE}}},
        {"names that differ only in their middle bytes",
         {{names_differing_in_the_middle(90)},
          {names_differing_in_the_middle(120), TOVIK_FLAG_REPLACE}}},
        {"many long sections at the root", {{[] {
             std::string text;
             for (int s = 0; s < 80; ++s)
                 text += key_lines("s" + std::to_string(s * 13 % 71), "", 40);
             return text;
         }()}}},
    };
    return cases;
}

} // namespace tovik_differential
