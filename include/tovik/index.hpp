// tovik/index.hpp - constant-time lookups by name and path over a parsed
// context, in hash maps keyed so that crafted names cannot collide.
#ifndef TOVIK_INDEX_HPP
#define TOVIK_INDEX_HPP

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory_resource>
#include <string_view>
#include <unordered_map>

#include "tovik/context.hpp"

#if defined(__linux__) && defined(__has_include)
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define TOVIK_HPP_GETRANDOM 1
#endif
#endif

namespace tovik {

namespace detail {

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

} // namespace detail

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

#endif // TOVIK_INDEX_HPP
