// tovik/views.hpp - views of what a parse made: records, nodes, the ranges
// over their lists, and what a parse call came to. The other parts of the
// C++ layer build on these.
#ifndef TOVIK_VIEWS_HPP
#define TOVIK_VIEWS_HPP

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "tovik.h"
#include "tovik/text_rules.hpp"

#if __cplusplus >= 202002L && defined(__cpp_lib_ranges)
#include <ranges>
#define TOVIK_HPP_RANGES 1
#endif

namespace tovik {

inline constexpr std::uint32_t replace = TOVIK_FLAG_REPLACE;

namespace detail {

inline std::string_view text(const char *data, std::size_t len) noexcept { return {data, len}; }

// The text of an empty view: empty, yet with storage, so that it may be
// handed on to "%.*s" or memcpy like any other text.
inline std::string_view no_text() noexcept { return {"", 0}; }

// Records and nodes begin with their link, so the two addresses are one.
template <class Raw> Raw *holder_of(tovik_list *link) noexcept {
    return reinterpret_cast<Raw *>(link);
}

// Follows the segments of a dotted path (text_rules.hpp splits it).
// `step` takes the node reached so far and a segment and returns the next
// node, or null.
template <class Step>
tovik_tree_node *walk_path(tovik_tree_node *from, std::string_view path, Step step) noexcept {
    tovik_tree_node *at = from;
    for_each_segment(path, [&](std::string_view segment) { return (at = step(at, segment)); });
    return at;
}

// operator-> of an iterator whose elements are views made on the fly.
template <class View> struct arrow_proxy {
    View view;
    const View *operator->() const noexcept { return &view; }
};

// Forward iterator over one circular list, from its first element to the
// sentinel. Elements are yielded as views by value, so `reference` is the view.
template <class View> class list_iterator {
  public:
    using value_type = View;
    using reference = View;
    using pointer = arrow_proxy<View>;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;

    list_iterator() = default;
    explicit list_iterator(tovik_list *at) noexcept : at_(at) {}

    View operator*() const noexcept { return View(holder_of<typename View::raw_type>(at_)); }
    pointer operator->() const noexcept { return {**this}; }
    list_iterator &operator++() noexcept {
        at_ = at_->next;
        return *this;
    }
    list_iterator operator++(int) noexcept {
        list_iterator before = *this;
        at_ = at_->next;
        return before;
    }
    friend bool operator==(list_iterator a, list_iterator b) noexcept { return a.at_ == b.at_; }
    friend bool operator!=(list_iterator a, list_iterator b) noexcept { return a.at_ != b.at_; }

  private:
    tovik_list *at_ = nullptr;
};

// The elements of one list, as a cheap, non-owning view of it. A
// default-constructed range is empty. Only the sentinel is kept: the first
// element is read when begin() or empty() is called, so a range sees the
// list as it is then, after any release or addition since it was made.
template <class View> class list_range {
  public:
    using iterator = list_iterator<View>;
    using const_iterator = iterator;

    list_range() = default;
    explicit list_range(tovik_list *sentinel) noexcept : sentinel_(sentinel) {}

    iterator begin() const noexcept { return iterator(sentinel_ ? sentinel_->next : nullptr); }
    iterator end() const noexcept { return iterator(sentinel_); }
    bool empty() const noexcept { return !sentinel_ || sentinel_->next == sentinel_; }

  private:
    tovik_list *sentinel_ = nullptr;
};

} // namespace detail

// One key/value record of the flat list: the full name ("section.key") and
// the value, both of their full stored length. A default record is empty; it
// is what a failed lookup returns, and its name and value are empty texts.
class record {
  public:
    using raw_type = tovik_kv;

    record() = default;
    explicit record(tovik_kv *raw) noexcept : raw_(raw) {}

    explicit operator bool() const noexcept { return raw_ != nullptr; }
    std::string_view name() const noexcept {
        return raw_ ? detail::text(raw_->name, raw_->name_len) : detail::no_text();
    }
    std::string_view value() const noexcept {
        return raw_ ? detail::text(raw_->value, raw_->value_len) : detail::no_text();
    }
    tovik_kv *raw() const noexcept { return raw_; }

    friend bool operator==(record a, record b) noexcept { return a.raw_ == b.raw_; }
    friend bool operator!=(record a, record b) noexcept { return a.raw_ != b.raw_; }

  private:
    tovik_kv *raw_ = nullptr;
};

// A tree node. An empty node is what a failed lookup or a refused addition
// returns; given as a parent it stands for the root. An empty node has an
// empty name, no value, no children (the roots are context::roots()) and an
// empty parent.
class node {
  public:
    using raw_type = tovik_tree_node;
    using range = detail::list_range<node>;

    node() = default;
    explicit node(tovik_tree_node *raw) noexcept : raw_(raw) {}

    explicit operator bool() const noexcept { return raw_ != nullptr; }
    std::string_view name() const noexcept {
        return raw_ ? detail::text(raw_->name, raw_->name_len) : detail::no_text();
    }
    // No value at all for a node without value; an empty value is a value.
    std::optional<std::string_view> value() const noexcept {
        if (!raw_ || !raw_->value)
            return std::nullopt;
        return detail::text(raw_->value, raw_->value_len);
    }
    range children() const noexcept { return raw_ ? range(&raw_->children) : range(); }
    // The empty node for a root node.
    node parent() const noexcept { return raw_ ? node(raw_->parent) : node(); }
    tovik_tree_node *raw() const noexcept { return raw_; }

    friend bool operator==(node a, node b) noexcept { return a.raw_ == b.raw_; }
    friend bool operator!=(node a, node b) noexcept { return a.raw_ != b.raw_; }

  private:
    tovik_tree_node *raw_ = nullptr;
};

using record_range = detail::list_range<record>;
using node_range = detail::list_range<node>;

enum class parse_status {
    complete,      // every line was scanned and every record filed
    out_of_memory, // a block was refused: the call stopped, keeping what it had made
    refused,       // the C call refused: a view without storage, or no allocator
};

// What a parse call came to. Tests true only for a complete parse, so that
// `if (!config.parse(text))` also catches a parse cut short.
class parse_result {
  public:
    constexpr parse_result(parse_status status) noexcept : status_(status) {}
    constexpr parse_status status() const noexcept { return status_; }
    constexpr explicit operator bool() const noexcept { return status_ == parse_status::complete; }
    friend constexpr bool operator==(parse_result a, parse_status b) noexcept {
        return a.status_ == b;
    }
    friend constexpr bool operator!=(parse_result a, parse_status b) noexcept {
        return a.status_ != b;
    }
    friend constexpr bool operator==(parse_status a, parse_result b) noexcept {
        return a == b.status_;
    }
    friend constexpr bool operator!=(parse_status a, parse_result b) noexcept {
        return a != b.status_;
    }

  private:
    parse_status status_;
};

} // namespace tovik

#if defined(TOVIK_HPP_RANGES)
// The ranges are views: cheap to copy, and their iterators outlive them.
namespace std::ranges {
template <class View> inline constexpr bool enable_view<tovik::detail::list_range<View>> = true;
template <class View>
inline constexpr bool enable_borrowed_range<tovik::detail::list_range<View>> = true;
} // namespace std::ranges
#endif

#endif // TOVIK_VIEWS_HPP
