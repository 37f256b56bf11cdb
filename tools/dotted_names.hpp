// How the tree splits a record's name: at every dot, with empty segments
// (from leading, trailing or doubled dots) passed over. Every part of the
// command that follows a name down the tree splits it here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace daduzozi_cli {

// Calls visit(segment) for each non-empty segment of a dotted name, in
// order, until it returns false.
template <class Visit> void for_each_segment(std::string_view name, Visit visit) {
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t dot = std::min(name.find('.', start), name.size());
        if (dot > start && !visit(name.substr(start, dot - start)))
            return;
        start = dot + 1;
    }
}

inline std::vector<std::string_view> segments_of(std::string_view name) {
    std::vector<std::string_view> segments;
    for_each_segment(name, [&](std::string_view segment) {
        segments.push_back(segment);
        return true;
    });
    return segments;
}

// True when the record `name` can give the node it files at a value: a name
// that ends in a dot (or is empty) files a node without one, even where a
// value stands already.
inline bool gives_value(std::string_view name) { return !name.empty() && name.back() != '.'; }

// True when the segments of `name` are exactly those of `wanted` from
// `from` on: the record `name`, parsed under the node of wanted[0, from),
// files at the node of `wanted`.
inline bool files_at(std::string_view name, const std::vector<std::string_view> &wanted,
                     std::size_t from = 0) {
    std::size_t next = from;
    bool same = true;
    for_each_segment(name, [&](std::string_view segment) {
        same = next < wanted.size() && wanted[next] == segment;
        ++next;
        return same;
    });
    return same && next == wanted.size();
}

} // namespace daduzozi_cli
