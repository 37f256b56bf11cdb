// tovik.hpp - C++17 layer over the daduzozi C interface (tovik.h).
//
// Header-only and built on the public C functions and record fields alone.
// Everything here is inline and allocation-free except `tovik::index` and
// `tovik::positions`, so a call costs what the C call costs. Nothing throws and nothing needs RTTI:
// failures come back as `false` or as an empty view, exactly where the C
// call returns an error code or a null pointer.
//
//     tovik::context config;                 // malloc/free
//     config.parse("[net]\nport = 80\n");
//     for (tovik::record r : config.records())
//         use(r.name(), r.value());          // "net.port", "80"
//     if (tovik::node port = config.find("net.port"))
//         use(*port.value());                // "80"
//
// Texts are `std::string_view`s of the full stored length: a NUL byte inside
// a name or value is part of it. Views (record, node) and the texts they give
// stay valid until their record or node is released; ranges and iterators
// also end when their context is moved, because list ends are inside it.
// Releasing a node ends the iterators that stand on it or in its subtree and
// no others (context::free_node(iterator) releases while iterating); adding
// ends none. A temporary context hands out no range, view or index: those
// calls are deleted for rvalues.
#ifndef TOVIK_HPP
#define TOVIK_HPP

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovik.h"

#if __cplusplus >= 202002L && defined(__cpp_lib_ranges)
#include <ranges>
#define TOVIK_HPP_RANGES 1
#endif

#if defined(__linux__) && defined(__has_include)
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define TOVIK_HPP_GETRANDOM 1
#endif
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

// Visits the non-empty segments of a dotted path, as the tree builder files
// names: leading, trailing and doubled dots name nothing. `step` takes the
// node reached so far and a segment and returns the next node, or null.
template <class Step>
tovik_tree_node *walk_path(tovik_tree_node *from, std::string_view path, Step step) noexcept {
    tovik_tree_node *at = from;
    while (!path.empty()) {
        std::size_t dot = path.find('.');
        std::string_view segment = path.substr(0, dot);
        if (!segment.empty() && !(at = step(at, segment)))
            return nullptr;
        if (dot == std::string_view::npos)
            break;
        path.remove_prefix(dot + 1);
    }
    return at;
}

// SipHash-2-4: a hash keyed by 128 secret bits. Names chosen to collide in
// one table cannot be found without the key, which each table draws anew,
// so a crafted config cannot make building an index quadratic.
class keyed_hash {
  public:
    keyed_hash(std::uint64_t k0, std::uint64_t k1) noexcept : k0_(k0), k1_(k1) {}

    // A key of its own for each table: drawn from the process key when the
    // operating system gave one, so that no run repeats another; where it
    // gave none, from the address of `owner` and a process-wide count, each
    // spread by a finaliser that mixes every bit.
    static keyed_hash fresh(const void *owner) noexcept {
        static std::atomic<std::uint64_t> tables{0};
        std::uint64_t count = tables.fetch_add(1, std::memory_order_relaxed);
        const process_key &process = process_key::get();
        if (process.random) {
            const keyed_hash derive(process.words[0], process.words[1]);
            return keyed_hash(derive(count, "k0"), derive(count, "k1"));
        }
        std::uint64_t address = reinterpret_cast<std::uintptr_t>(owner);
        return keyed_hash(spread(address ^ spread(count)), spread(count ^ spread(address + 1)));
    }

    // The hash of the eight bytes of `word` followed by `bytes`.
    std::uint64_t operator()(std::uint64_t word, std::string_view bytes) const noexcept {
        state s(k0_, k1_);
        s.absorb(word);
        const std::size_t whole = bytes.size() / 8 * 8;
        for (std::size_t at = 0; at < whole; at += 8) {
            std::uint64_t m;
            std::memcpy(&m, bytes.data() + at, 8);
            s.absorb(m);
        }
        std::uint64_t last = static_cast<std::uint64_t>(bytes.size() + 8) << 56;
        for (std::size_t at = whole; at < bytes.size(); ++at)
            last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at]))
                    << (8 * (at - whole));
        s.absorb(last);
        return s.finish();
    }

  private:
    // 128 bits from the operating system's random source, drawn on first use
    // (a function-local static: initialised once, and safely when threads
    // race to it). `random` is false where no source answered.
    struct process_key {
        std::uint64_t words[2] = {0, 0};
        bool random = false;

        static const process_key &get() noexcept {
            static const process_key key = drawn();
            return key;
        }
        static process_key drawn() noexcept {
            process_key key;
            key.random = from_getrandom(key.words) || from_urandom(key.words);
            return key;
        }
        // Without blocking: early in boot it refuses, and /dev/urandom answers.
        static bool from_getrandom(std::uint64_t (&words)[2]) noexcept {
#if defined(TOVIK_HPP_GETRANDOM)
            unsigned char *at = reinterpret_cast<unsigned char *>(words);
            std::size_t left = sizeof words;
            while (left > 0) {
                ssize_t got = getrandom(at, left, GRND_NONBLOCK);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return false;
                at += got;
                left -= static_cast<std::size_t>(got);
            }
            return true;
#else
            (void)words;
            return false;
#endif
        }
        static bool from_urandom(std::uint64_t (&words)[2]) noexcept {
            std::FILE *source = std::fopen("/dev/urandom", "rb");
            if (!source)
                return false;
            std::setvbuf(source, nullptr, _IONBF, 0);
            bool whole = std::fread(words, sizeof words, 1, source) == 1;
            std::fclose(source);
            return whole;
        }
    };

    static std::uint64_t rotl(std::uint64_t x, int bits) noexcept {
        return (x << bits) | (x >> (64 - bits));
    }
    static std::uint64_t spread(std::uint64_t x) noexcept {
        x += 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }

    struct state {
        std::uint64_t v0, v1, v2, v3;
        state(std::uint64_t k0, std::uint64_t k1) noexcept
            : v0(k0 ^ 0x736f6d6570736575ull), v1(k1 ^ 0x646f72616e646f6dull),
              v2(k0 ^ 0x6c7967656e657261ull), v3(k1 ^ 0x7465646279746573ull) {}
        void round() noexcept {
            v0 += v1;
            v1 = rotl(v1, 13) ^ v0;
            v0 = rotl(v0, 32);
            v2 += v3;
            v3 = rotl(v3, 16) ^ v2;
            v0 += v3;
            v3 = rotl(v3, 21) ^ v0;
            v2 += v1;
            v1 = rotl(v1, 17) ^ v2;
            v2 = rotl(v2, 32);
        }
        void absorb(std::uint64_t m) noexcept {
            v3 ^= m;
            round();
            round();
            v0 ^= m;
        }
        std::uint64_t finish() noexcept {
            v2 ^= 0xff;
            round();
            round();
            round();
            round();
            return v0 ^ v1 ^ v2 ^ v3;
        }
    };

    std::uint64_t k0_;
    std::uint64_t k1_;
};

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

// A place in a parsed text: its byte offset from the start of the text, and
// the same place as a 1-based line and column.
struct text_place {
    std::size_t offset = 0;
    std::size_t line = 0;
    std::size_t column = 0;
};

// Turns byte offsets of one text into lines and columns, counting lines as
// the scanner ends them: at LF, CR, or CR LF taken as one. Columns count
// bytes from the start of the line; a byte order mark that the parse passed
// over is not part of line 1. Fastest when asked in increasing order, since
// it walks on from the last place it gave; an earlier offset starts it over.
class line_counter {
  public:
    explicit line_counter(std::string_view text) noexcept : text_(text) { restart(); }

    // `offset` may be the size of the text (the place just past its end).
    text_place at(std::size_t offset) noexcept {
        if (offset < at_)
            restart();
        for (; at_ < offset && at_ < text_.size(); ++at_) {
            char byte = text_[at_];
            bool ends_line = byte == '\n' ||
                             (byte == '\r' && !(at_ + 1 < text_.size() && text_[at_ + 1] == '\n'));
            if (ends_line) {
                ++line_;
                line_start_ = at_ + 1;
            }
        }
        return {offset, line_, offset - line_start_ + 1};
    }

  private:
    void restart() noexcept {
        static constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
        line_start_ = at_ = text_.substr(0, 3) == byte_order_mark ? 3 : 0;
        line_ = 1;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

// Where one record came from in the text of its parse call, as the working
// fields of the context showed it while the record's block was requested.
struct record_source {
    tovik::record record;
    text_place key; // the key's first byte
    std::size_t key_len = 0;
    text_place value; // the value's first byte, inside its quotes
    std::size_t value_len = 0;
    bool quoted = false;         // the value stood in double quotes
    text_place section;          // the section name's first byte, when it has one
    std::size_t section_len = 0; // 0 for a record outside any section
    std::size_t value_end = 0;   // offset of the closing quote, of the blank after
                                 // a bare value, or of the end of the text
};

// The sources of the records that one parse call made, in list order, as
// context::parse(text, positions&, ...) fills them. The allocate callback
// notes the working fields at each request: a call requests all its record
// blocks before any node block, so the first granted requests are the
// records, and noting stops at the first request after a block that did not
// become the last record. Allocates through std::pmr vectors on `resource`
// (the default resource when null).
class positions {
  public:
    using const_iterator = const record_source *;

    explicit positions(std::pmr::memory_resource *resource = nullptr)
        : sources_(resource ? resource : std::pmr::get_default_resource()),
          notes_(resource ? resource : std::pmr::get_default_resource()) {}

    std::size_t size() const noexcept { return sources_.size(); }
    bool empty() const noexcept { return sources_.empty(); }
    const record_source &operator[](std::size_t at) const noexcept { return sources_[at]; }
    const_iterator begin() const noexcept { return sources_.data(); }
    const_iterator end() const noexcept { return sources_.data() + sources_.size(); }

  private:
    friend class context;

    // The working fields at one request, and the block it was granted.
    struct note {
        const void *block;
        const char *key;
        std::size_t key_len;
        const char *value;
        std::size_t value_len;
        const char *section;
        std::size_t section_len;
        const char *value_end;
    };

    void start() noexcept {
        sources_.clear();
        notes_.clear();
        noting_ = true;
    }

    // False when the note could not be stored; the request is then refused.
    bool before_request(const tovik_ctx &ctx) noexcept {
        if (!noting_)
            return true;
        if (!notes_.empty() && !became_last_record(ctx)) {
            notes_.pop_back();
            noting_ = false;
            return true;
        }
        return append(notes_, note{nullptr, ctx.token, ctx.token_len, ctx.value_start,
                                   ctx.value_len, ctx.section, ctx.section_len, ctx.cursor});
    }
    void granted(const void *block) noexcept {
        if (noting_)
            notes_.back().block = block;
    }

    // Turns the notes of the records from `first` to the list's `sentinel`
    // into sources. False when they could not be stored.
    bool finish(std::string_view text, tovik_list *first, const tovik_list *sentinel) noexcept {
        line_counter lines(text);
        std::size_t at = 0;
        for (tovik_list *link = first; link != sentinel && at < notes_.size(); link = link->next) {
            const note &n = notes_[at++];
            if (n.block != link || !append(sources_, source_of(n, text, lines)))
                return false;
        }
        notes_.clear();
        return true;
    }

    bool became_last_record(const tovik_ctx &ctx) const noexcept {
        return notes_.back().block == ctx.records.prev;
    }

    record_source source_of(const note &n, std::string_view text, line_counter &lines) noexcept {
        auto offset = [&text](const char *at) {
            return static_cast<std::size_t>(at - text.data());
        };
        record_source s;
        s.record = tovik::record(static_cast<tovik_kv *>(const_cast<void *>(n.block)));
        if (n.section_len != 0) {
            const record_source *before = sources_.empty() ? nullptr : &sources_.back();
            s.section =
                before && before->section_len != 0 && before->section.offset == offset(n.section)
                    ? before->section
                    : lines.at(offset(n.section));
            s.section_len = n.section_len - 1;
        }
        s.key = lines.at(offset(n.key));
        s.key_len = n.key_len;
        s.value = lines.at(offset(n.value));
        s.value_len = n.value_len;
        s.quoted = s.value.offset != 0 && text[s.value.offset - 1] == '"';
        s.value_end = offset(n.value_end);
        return s;
    }

    template <class Vector, class Item> static bool append(Vector &to, const Item &item) noexcept {
#if defined(__cpp_exceptions)
        try {
            to.push_back(item);
        } catch (...) {
            return false; // must not unwind through the C library
        }
#else
        to.push_back(item);
#endif
        return true;
    }

    std::pmr::vector<record_source> sources_;
    std::pmr::vector<note> notes_;
    bool noting_ = false;
};

class context;

namespace detail {

// An index's link in the list of indexes built over one context. The
// context re-points them when it moves and lets go of them when it goes, so
// that an index never reaches a context that is gone.
struct watcher {
    const context *subject = nullptr;
    watcher *prev = nullptr;
    watcher *next = nullptr;
};

} // namespace detail

// Owns a tovik_ctx and everything parsed or added into it; the destructor
// releases it all. Not copyable. Movable: the list sentinels live inside
// tovik_ctx, so a move re-points the list ends at the new object, and the
// moved-from context stays usable, empty, with its allocator. Views and
// index entries survive a move (blocks stay where they are); ranges and
// iterators do not.
class context {
  public:
    // Blocks from malloc, released with free.
    context() noexcept : calls_{heap_alloc, heap_free, nullptr, false, nullptr, nullptr} {
        start_empty();
    }

    // Blocks from `resource` (the default resource when null). The C release
    // callback is given no size, so each block carries its size in a prefix
    // of max_align_t's alignment. A request the resource refuses by throwing
    // is a refused allocation (the C library absorbs it); built without
    // exceptions, the resource must not throw.
    explicit context(std::pmr::memory_resource *resource) noexcept {
        if (!resource)
            resource = std::pmr::get_default_resource();
        calls_ = {resource_alloc, resource_free, resource, false, nullptr, nullptr};
        start_empty();
    }

    // Blocks from the caller's own C callbacks. A null `free_fn` makes
    // release a no-op (for arenas dropped as a whole); a null `alloc_fn`
    // makes a context that refuses to parse or add.
    context(tovik_alloc_fn alloc_fn, tovik_free_fn free_fn, void *user) noexcept
        : calls_{alloc_fn, free_fn, user, false, nullptr, nullptr} {
        start_empty();
    }

    context(const context &) = delete;
    context &operator=(const context &) = delete;

    // Takes the lists, the allocator, the change count and the indexes of
    // `other`.
    context(context &&other) noexcept { take(other); }
    // Releases this context's content first (its indexes answer no more),
    // then takes the lists, the allocator, the change count and the indexes
    // of `other`.
    context &operator=(context &&other) noexcept {
        if (this != &other) {
            orphan_watchers();
            tovik_deinit(&ctx_);
            take(other);
        }
        return *this;
    }

    ~context() {
        orphan_watchers();
        tovik_deinit(&ctx_);
    }

    // Advanced by every parse, every addition or release of nodes and every
    // clear made through this object; a moved-from context's count advances
    // too. Calls through raw() are not counted.
    std::uint64_t changes() const noexcept { return changes_; }

    // Appends a record per complete key/value line and files them into the
    // tree under `parent` (the root for an empty node). The C call absorbs a
    // refused allocation and returns success; this layer sees every request
    // of the call go by, and reports out_of_memory when one was refused (the
    // context then holds what was made before). `refused` when the C call
    // refuses: a view without storage (default-constructed) or a context
    // without allocator.
    parse_result parse(std::string_view text, node parent = {}, std::uint32_t flags = 0) noexcept {
        changed();
        calls_.refused = false;
        if (tovik_parse_data_ex(&ctx_, parent.raw(), text.data(), text.size(), flags) != 0)
            return parse_status::refused;
        return calls_.refused ? parse_status::out_of_memory : parse_status::complete;
    }

    // The same parse, filling `where` with the source of each record it
    // makes. out_of_memory also when the sources could not be stored.
    parse_result parse(std::string_view text, positions &where, node parent = {},
                       std::uint32_t flags = 0) noexcept {
        tovik_list *last_before = ctx_.records.prev;
        where.start();
        calls_.where = &where;
        calls_.ctx = &ctx_;
        parse_result result = parse(text, parent, flags);
        calls_.where = nullptr;
        if (result == parse_status::refused)
            return result;
        if (!where.finish(text, last_before->next, &ctx_.records))
            return parse_status::out_of_memory;
        return result;
    }

    // Ranges, views and lookups read the context's own lists and blocks, so
    // a temporary context may not hand them out: it is gone at the end of
    // the statement, before a range-for over them has begun.
    record_range records() const &noexcept { return record_range(sentinel(ctx_.records)); }
    record_range records() const && = delete;
    node_range roots() const &noexcept { return node_range(sentinel(ctx_.tree)); }
    node_range roots() const && = delete;

    // The first record in list order whose full name is exactly `name`, all
    // bytes compared (a NUL byte does not end the name), or an empty record.
    record find_record(std::string_view name) const &noexcept {
        for (record r : records())
            if (r.name() == name)
                return r;
        return {};
    }

    // The node reached from `from` (the root when empty) by looking up each
    // segment of the dotted path among the children, first match winning,
    // as the tree builder filed it: empty segments are skipped, so "a..b"
    // is "a.b". A path without any segment gives `from` itself.
    node find(node from, std::string_view dotted_path) const &noexcept {
        return node(detail::walk_path(from.raw(), dotted_path,
                                      [this](tovik_tree_node *at, std::string_view segment) {
                                          return find_child_raw(at, segment);
                                      }));
    }
    node find(std::string_view dotted_path) const &noexcept { return find({}, dotted_path); }

    // The first child of `parent` (a root for an empty node) named exactly
    // `name`; dots are not split.
    node find_child(node parent, std::string_view name) const &noexcept {
        return node(find_child_raw(parent.raw(), name));
    }

    // The node at the end of `dotted_path` from `from` (the root when
    // empty), split as find() splits it; each segment reuses the first child
    // of that name or is appended as a node without value. A path without
    // any segment gives `from` itself. Nothing when a block is refused; the
    // nodes made up to then stay.
    std::optional<node> find_or_add(node from, std::string_view dotted_path) &noexcept {
        bool refused = false;
        tovik_tree_node *end =
            detail::walk_path(from.raw(), dotted_path,
                              [this, &refused](tovik_tree_node *at, std::string_view segment) {
                                  tovik_tree_node *found = find_child_raw(at, segment);
                                  if (!found && !(found = add_subnode(node(at), segment).raw()))
                                      refused = true;
                                  return found;
                              });
        if (refused)
            return std::nullopt;
        return node(end);
    }

    // Appended after the last child of `parent` (a root for an empty node),
    // with no lookup. An empty node when the block is refused or a view has
    // no storage.
    node add_subnode(node parent, std::string_view name) &noexcept {
        changed();
        return node(tovik_add_subnode(&ctx_, parent.raw(), name.data(), name.size()));
    }
    node add_valuenode(node parent, std::string_view name, std::string_view value) &noexcept {
        changed();
        return node(tovik_add_valuenode(&ctx_, parent.raw(), name.data(), name.size(), value.data(),
                                        value.size()));
    }

    // The same on a temporary context, which the node would not outlive.
    record find_record(std::string_view name) const && = delete;
    node find(node from, std::string_view dotted_path) const && = delete;
    node find(std::string_view dotted_path) const && = delete;
    node find_child(node parent, std::string_view name) const && = delete;
    std::optional<node> find_or_add(node from, std::string_view dotted_path) && = delete;
    node add_subnode(node parent, std::string_view name) && = delete;
    node add_valuenode(node parent, std::string_view name, std::string_view value) && = delete;

    // Releases `n` with its subtree. An empty node releases nothing: a missed
    // lookup must not cost the whole tree (free_tree() does that on purpose).
    // Iterators that stand on `n` or inside its subtree end with it; every
    // other iterator, range and view stays valid.
    void free_node(node n) noexcept {
        if (!n)
            return;
        changed();
        tovik_free_tree_node(&ctx_, n.raw());
    }
    // Releases the node that `at` stands on (it must stand on one), with its
    // subtree, and returns the position of the next sibling: the way to
    // release nodes while iterating over their list.
    //     for (auto it = parent.children().begin(); it != parent.children().end();)
    //         it = unwanted(*it) ? config.free_node(it) : std::next(it);
    node_range::iterator free_node(node_range::iterator at) noexcept {
        node n = *at;
        ++at;
        free_node(n);
        return at;
    }
    // Releases every tree node; the records stay.
    void free_tree() noexcept {
        changed();
        tovik_free_tree_node(&ctx_, nullptr);
    }
    // Releases every node and record; the context can be parsed into again.
    void clear() noexcept {
        changed();
        tovik_deinit(&ctx_);
    }

    // The C context, for any C call. Its callbacks and user value are this
    // layer's own, which forward to the allocator the context was made with.
    tovik_ctx *raw() noexcept { return &ctx_; }
    const tovik_ctx *raw() const noexcept { return &ctx_; }

  private:
    friend class index;

    void changed() noexcept { ++changes_; }

    void watch(detail::watcher &w) const noexcept {
        w.subject = this;
        w.prev = nullptr;
        w.next = watchers_;
        if (watchers_)
            watchers_->prev = &w;
        watchers_ = &w;
    }
    void unwatch(detail::watcher &w) const noexcept {
        (w.prev ? w.prev->next : watchers_) = w.next;
        if (w.next)
            w.next->prev = w.prev;
        w = detail::watcher{};
    }
    // The indexes of content that is going away answer no more.
    void orphan_watchers() noexcept {
        while (watchers_)
            unwatch(*watchers_);
    }

    // The C lookups only read but take a non-const context.
    tovik_ctx *reader() const noexcept { return const_cast<tovik_ctx *>(&ctx_); }
    static tovik_list *sentinel(const tovik_list &list) noexcept {
        return const_cast<tovik_list *>(&list);
    }
    tovik_tree_node *find_child_raw(tovik_tree_node *parent, std::string_view name) const noexcept {
        return tovik_find_tree_node(reader(), parent, name.data(), name.size());
    }

    // The allocator the context was made with, behind this layer's own
    // callbacks, which note a refused request.
    // A parse that fills positions sets `where` for the length of the call.
    struct callbacks {
        tovik_alloc_fn alloc_fn;
        tovik_free_fn free_fn;
        void *user;
        bool refused;
        positions *where;
        const tovik_ctx *ctx;
    };
    static void *noting_alloc(void *calls, std::size_t size) noexcept {
        callbacks &c = *static_cast<callbacks *>(calls);
        void *block =
            c.where && !c.where->before_request(*c.ctx) ? nullptr : c.alloc_fn(c.user, size);
        if (!block)
            c.refused = true;
        else if (c.where)
            c.where->granted(block);
        return block;
    }
    static void forwarding_free(void *calls, void *block) noexcept {
        callbacks &c = *static_cast<callbacks *>(calls);
        c.free_fn(c.user, block);
    }

    // A missing callback stays missing in the C context, which then refuses
    // as the C library does (no allocator: no parse; no release: no deinit).
    void start_empty() noexcept {
        tovik_alloc_fn alloc_fn = calls_.alloc_fn ? noting_alloc : nullptr;
        tovik_free_fn free_fn = calls_.free_fn ? forwarding_free : nullptr;
        if (tovik_init(&ctx_, alloc_fn, free_fn, &calls_) == 0)
            return;
        // tovik_init writes nothing without an allocator; such a context can
        // never hold anything, but its lists must still be well-formed.
        ctx_ = tovik_ctx{};
        ctx_.free_fn = free_fn;
        ctx_.user = &calls_;
        ctx_.tree.next = ctx_.tree.prev = &ctx_.tree;
        ctx_.records.next = ctx_.records.prev = &ctx_.records;
    }

    // The sentinel `to` replaces `from` in the list that `from` closed.
    static void adopt_list(tovik_list &to, tovik_list &from) noexcept {
        if (from.next == &from) {
            to.next = to.prev = &to;
            return;
        }
        to = from;
        to.next->prev = &to;
        to.prev->next = &to;
    }

    void take(context &other) noexcept {
        tovik_ctx &from = other.ctx_;
        calls_ = other.calls_;
        ctx_ = from;
        ctx_.user = &calls_;
        adopt_list(ctx_.tree, from.tree);
        adopt_list(ctx_.records, from.records);
        if (from.mark == &from.records)
            ctx_.mark = &ctx_.records;
        changes_ = other.changes_;
        watchers_ = other.watchers_;
        other.watchers_ = nullptr;
        for (detail::watcher *w = watchers_; w; w = w->next)
            w->subject = this;
        other.start_empty();
        other.changed();
    }

    static void *heap_alloc(void *, std::size_t size) noexcept { return std::malloc(size); }
    static void heap_free(void *, void *block) noexcept { std::free(block); }

    static constexpr std::size_t prefix = alignof(std::max_align_t);
    static_assert(prefix >= sizeof(std::size_t), "the size prefix must hold a size");

    static void *resource_alloc(void *user, std::size_t size) noexcept {
        if (size > SIZE_MAX - prefix)
            return nullptr;
        void *base =
            allocate_or_null(static_cast<std::pmr::memory_resource *>(user), size + prefix);
        if (!base)
            return nullptr;
        std::memcpy(base, &size, sizeof size);
        return static_cast<char *>(base) + prefix;
    }
    static void resource_free(void *user, void *block) noexcept {
        char *base = static_cast<char *>(block) - prefix;
        std::size_t size;
        std::memcpy(&size, base, sizeof size);
        static_cast<std::pmr::memory_resource *>(user)->deallocate(base, size + prefix, prefix);
    }
    static void *allocate_or_null(std::pmr::memory_resource *resource, std::size_t bytes) noexcept {
#if defined(__cpp_exceptions)
        try {
            return resource->allocate(bytes, prefix);
        } catch (...) {
            return nullptr; // must not unwind through the C library
        }
#else
        return resource->allocate(bytes, prefix);
#endif
    }

    callbacks calls_{};
    tovik_ctx ctx_;
    std::uint64_t changes_ = 0;
    // Building or dropping an index links it here: a use of the context, as
    // one thread at a time may make.
    mutable detail::watcher *watchers_ = nullptr;
};

namespace detail {

// Visits `at` and the siblings after it up to `level_end`, each with its
// subtree, as walk_tree describes; depth 0 is their level.
template <class Visitor>
void walk_nodes(tovik_tree_node *at, const tovik_list *level_end, Visitor &visitor) {
    std::size_t depth = 0;
    for (;;) {
        bool has_children = at->children.next != &at->children;
        if (!visitor.enter(node(at), depth, has_children))
            return;
        if (has_children) {
            at = holder_of<tovik_tree_node>(at->children.next);
            ++depth;
            continue;
        }
        for (;;) {
            const tovik_list *siblings_end = depth == 0 ? level_end : &at->parent->children;
            if (at->link.next != siblings_end) {
                visitor.between_siblings();
                at = holder_of<tovik_tree_node>(at->link.next);
                break;
            }
            if (depth == 0)
                return;
            at = at->parent;
            visitor.leave(node(at), --depth);
        }
    }
}

} // namespace detail

// Visits every node in document order: depth first, children in sibling
// order. A loop over parent links rather than recursion, because a name with
// a million dots makes a million levels. The visitor is called as
//   visitor.enter(node, depth, has_children), which returns false to stop;
//   visitor.leave(node, depth) after the last descendant of a node that has
//   children;
//   visitor.between_siblings() between two consecutive siblings.
// Root nodes are at depth 0.
template <class Visitor> void walk_tree(const context &ctx, Visitor &visitor) {
    tovik_list *roots_end = const_cast<tovik_list *>(&ctx.raw()->tree);
    if (roots_end->next != roots_end)
        detail::walk_nodes(detail::holder_of<tovik_tree_node>(roots_end->next), roots_end, visitor);
}

// The same walk over `top` and its descendants only, `top` at depth 0.
// Nothing for an empty node.
template <class Visitor> void walk_subtree(node top, Visitor &visitor) {
    if (top)
        detail::walk_nodes(top.raw(), top.raw()->link.next, visitor);
}

// Constant-time lookups over a parsed context, built once in one walk of
// its records and its tree. Answers exactly what context::find_record and
// context::find answer (first match wins, full-length names, empty path
// segments skipped), in time independent of the number of records and
// siblings: a path costs one hash probe per segment.
//
// Unlike the rest of this header it allocates, through std::pmr hash maps
// on `resource` (the default resource when null), and without exceptions an
// exhausted resource ends the program. It reads the context's content and
// never changes it, but links itself to the context, which follows it
// through a move of the context.
//
// It answers only while the context is as it was built: after a parse, an
// addition or release of nodes or a clear through the context (its
// changes() count), or once the context is destroyed or moved onto, it is
// stale. Asking a stale index fails an assertion in builds with assertions
// on, and gives the empty answer (an empty record or node) without them;
// current() says which, and a new index over the context answers again.
// Changes made through the context's raw() C calls are not seen.
class index {
  public:
    explicit index(const context &ctx, std::pmr::memory_resource *resource = nullptr)
        : hash_(detail::keyed_hash::fresh(this)),
          records_(0, record_hash{hash_}, std::equal_to<std::string_view>(),
                   resource ? resource : std::pmr::get_default_resource()),
          children_(0, child_hash{hash_}, std::equal_to<child_key>(),
                    resource ? resource : std::pmr::get_default_resource()),
          built_at_(ctx.changes()) {
        for (record r : ctx.records())
            records_.emplace(r.name(), r.raw());
        add_nodes adder{*this};
        walk_tree(ctx, adder);
        ctx.watch(watch_);
    }
    // A temporary context is gone before the first lookup.
    index(context &&, std::pmr::memory_resource * = nullptr) = delete;

    // A copy watches the same context and is as current as its original.
    index(const index &other)
        : hash_(other.hash_), records_(other.records_), children_(other.children_),
          built_at_(other.built_at_) {
        watch_like(other);
    }
    index(index &&other)
        : hash_(other.hash_), records_(std::move(other.records_)),
          children_(std::move(other.children_)), built_at_(other.built_at_) {
        watch_like(other);
    }
    index &operator=(const index &other) {
        if (this != &other) {
            records_ = other.records_;
            children_ = other.children_;
            rewatch_like(other);
        }
        return *this;
    }
    index &operator=(index &&other) {
        if (this != &other) {
            records_ = std::move(other.records_);
            children_ = std::move(other.children_);
            rewatch_like(other);
        }
        return *this;
    }
    ~index() { unwatch(); }

    // True while the context is as it was when this index was built.
    bool current() const noexcept {
        return watch_.subject && watch_.subject->changes() == built_at_;
    }

    record find_record(std::string_view name) const noexcept {
        if (!answers())
            return {};
        auto it = records_.find(name);
        return it == records_.end() ? record() : record(it->second);
    }

    node find(node from, std::string_view dotted_path) const noexcept {
        if (!answers())
            return {};
        return node(detail::walk_path(from.raw(), dotted_path,
                                      [this](tovik_tree_node *at, std::string_view segment) {
                                          auto it = children_.find(child_key{at, segment});
                                          return it == children_.end() ? nullptr : it->second;
                                      }));
    }
    node find(std::string_view dotted_path) const noexcept { return find({}, dotted_path); }

  private:
    bool answers() const noexcept {
        bool fresh = current();
        assert(fresh && "tovik::index asked after its context changed: build it again");
        return fresh;
    }

    void watch_like(const index &other) noexcept {
        if (other.watch_.subject)
            other.watch_.subject->watch(watch_);
    }
    void unwatch() noexcept {
        if (watch_.subject)
            watch_.subject->unwatch(watch_);
    }
    void rewatch_like(const index &other) noexcept {
        unwatch();
        hash_ = other.hash_;
        built_at_ = other.built_at_;
        watch_like(other);
    }

    struct child_key {
        const tovik_tree_node *parent;
        std::string_view name;
        bool operator==(const child_key &other) const noexcept {
            return parent == other.parent && name == other.name;
        }
    };
    struct record_hash {
        detail::keyed_hash hash;
        std::size_t operator()(std::string_view name) const noexcept {
            return static_cast<std::size_t>(hash(0, name));
        }
    };
    struct child_hash {
        detail::keyed_hash hash;
        std::size_t operator()(const child_key &key) const noexcept {
            return static_cast<std::size_t>(
                hash(reinterpret_cast<std::uintptr_t>(key.parent), key.name));
        }
    };

    // Every node goes in, keyed by its parent, so lookups from any node
    // agree too; of same-named siblings the first one keeps the key.
    struct add_nodes {
        index &to;
        bool enter(node n, std::size_t, bool) {
            to.children_.emplace(child_key{n.parent().raw(), n.name()}, n.raw());
            return true;
        }
        void leave(node, std::size_t) {}
        void between_siblings() {}
    };

    detail::keyed_hash hash_;
    std::pmr::unordered_map<std::string_view, tovik_kv *, record_hash> records_;
    std::pmr::unordered_map<child_key, tovik_tree_node *, child_hash> children_;
    std::uint64_t built_at_;
    detail::watcher watch_;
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

// Typed values and the writer build on the views above.
#include "tovik/value.hpp"
#include "tovik/writer.hpp"

#endif // TOVIK_HPP
