// Runs the same scenario of parse calls through the library and through the
// literal reference parser and describes everything a caller can observe:
// each allocator request and release in order, and after every call the
// result, the context fields that outlive the call, every record and every
// tree node with its block, texts and layout.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "block_size.hpp"
#include "reference_parser.hpp"
#include "tracking_allocator.hpp"

namespace tovik_differential {

using ParseFn = int (*)(tovik_ctx *, tovik_tree_node *, const char *, size_t, uint32_t);

struct Call {
    std::string text;
    uint32_t flags = 0;
    bool under_graft = false; // below the caller's node, as long as it is still in the tree
    // Value nodes the caller appends, just before the call, to the list the
    // call files into: duplicates of names the text files, for instance.
    std::vector<std::string> caller_nodes = {};
};

struct Scenario {
    std::vector<Call> calls;
    size_t refuse = 0;        // the request refused (1-based, after the set-up), 0 for none
    bool with_free_fn = true; // without it a replaced subtree is only unlinked
};

// The observations, a line each in the order they happened, written into
// one text: a scenario makes hundreds of thousands of them, and a string of
// its own for each, or a call into the C++ library for each append, would
// cost far more than the parse calls observed.
class Log {
  public:
    Log &operator<<(std::string_view text) {
        char *end = room_for(text.size());
        memcpy(end, text.data(), text.size());
        used_ += text.size();
        return *this;
    }
    Log &operator<<(char c) {
        *room_for(1) = c;
        ++used_;
        return *this;
    }
    template <class Number, std::enable_if_t<std::is_integral_v<Number>, int> = 0>
    Log &operator<<(Number number) {
        constexpr size_t kMostDigits = 24;
        char *end = room_for(kMostDigits);
        used_ =
            static_cast<size_t>(std::to_chars(end, end + kMostDigits, number).ptr - bytes_.data());
        return *this;
    }
    std::string_view text() const { return {bytes_.data(), used_}; }

  private:
    char *room_for(size_t n) {
        if (bytes_.size() - used_ < n)
            bytes_.resize(std::max(2 * bytes_.size(), used_ + n + 4096));
        return bytes_.data() + used_;
    }

    std::vector<char> bytes_;
    size_t used_ = 0;
};

struct Outcome {
    Log log;
    size_t requests = 0; // allocator requests made by the parse calls
};

// Names every block by the order in which it was granted, so that two runs
// on different heaps can be compared, and logs each request and release with
// the context's working fields as the callback sees them. A released block
// must show its own layout: a node's name and value fields where its block
// puts them.
class Recorder {
  public:
    Recorder(Log &log, const tovik_ctx &ctx) : log_(log), ctx_(ctx) {}

    // Where the observations go; every writer of this header adds to it.
    Log &log() const { return log_; }

    static void *alloc(void *user, size_t size) {
        Recorder &self = *static_cast<Recorder *>(user);
        void *block = tovik_test::TrackingAllocator::alloc(&self.heap, size);
        if (block)
            self.ids_[block] = ++self.granted_;
        self.log_ << "alloc " << size << " -> ";
        self.write_id(block);
        self.log_ << " | ";
        self.write_working_fields();
        self.log_ << '\n';
        return block;
    }
    static void release(void *user, void *block) {
        Recorder &self = *static_cast<Recorder *>(user);
        self.log_ << "free ";
        self.write_id(block);
        self.log_ << self.layout_at_release(block) << " | ";
        self.write_working_fields();
        self.log_ << '\n';
        self.ids_.erase(block);
        tovik_test::TrackingAllocator::release(&self.heap, block);
    }

    void write_id(const void *block) const {
        if (!block) {
            log_ << "null";
            return;
        }
        auto it = ids_.find(block);
        if (it == ids_.end())
            log_ << "foreign";
        else
            log_ << '#' << it->second;
    }

    // A pointer into one of the buffers parsed so far, as "bN+offset".
    void write_in_buffers(const char *p) const {
        if (!p) {
            log_ << "null";
            return;
        }
        for (size_t i = 0; i < buffers.size(); ++i)
            if (p >= buffers[i].first && p <= buffers[i].first + buffers[i].second) {
                log_ << 'b' << i + 1 << '+' << p - buffers[i].first;
                return;
            }
        log_ << "elsewhere";
    }

    void write_working_fields() const {
        log_ << "state " << ctx_.state << " cursor ";
        write_in_buffers(ctx_.cursor);
        log_ << " remaining " << ctx_.remaining << " token ";
        write_in_buffers(ctx_.token);
        log_ << '/' << ctx_.token_len << " value ";
        write_in_buffers(ctx_.value_start);
        log_ << '/' << ctx_.value_len << " section ";
        write_in_buffers(ctx_.section);
        log_ << '/' << ctx_.section_len;
    }

    tovik_test::TrackingAllocator heap;
    std::vector<std::pair<const char *, size_t>> buffers; // every call's buffer, kept to the end

  private:
    // A record's name always follows its fixed fields; a node's `name` field
    // there is its parent, which is another block.
    static bool is_record(const void *block) {
        return static_cast<const tovik_kv *>(block)->name ==
               static_cast<const char *>(block) + sizeof(tovik_kv);
    }

    std::string_view layout_at_release(const void *block) const {
        if (is_record(block))
            return "";
        const tovik_tree_node *node = static_cast<const tovik_tree_node *>(block);
        const char *name = reinterpret_cast<const char *>(node + 1);
        const char *value = name + tovik_test::text_area(node->name_len);
        bool in_place = node->name == name && (!node->value || node->value == value);
        return in_place ? "" : " (name or value field not in place)";
    }

    Log &log_;
    const tovik_ctx &ctx_;
    std::unordered_map<const void *, size_t> ids_;
    size_t granted_ = 0;
};

// A stored text, read only when it lies inside its block: the text, escaped,
// its offset in the block, and whether a NUL follows it.
inline void write_stored_text(Log &out, const Recorder &rec, const void *block, const char *text,
                              size_t len) {
    const char *start = static_cast<const char *>(block);
    size_t size = rec.heap.size_of(block);
    if (text < start || text >= start + size || len >= size_t(start + size - text)) {
        out << "(pointer outside its block)";
        return;
    }
    out << tovik_test::escaped(std::string_view(text, len)) << "@+" << text - start;
    if (text[len] != '\0')
        out << " (no NUL)";
}

inline std::string_view links_of(const tovik_list *link) {
    return link->next->prev == link && link->prev->next == link ? "" : " (broken links)";
}

inline void describe_records(tovik_ctx &ctx, const Recorder &rec) {
    Log &out = rec.log();
    for (tovik_list *link = ctx.records.next; link != &ctx.records; link = link->next) {
        const tovik_kv *kv = reinterpret_cast<const tovik_kv *>(link);
        out << "record ";
        rec.write_id(kv);
        out << " size " << rec.heap.size_of(kv) << ' ';
        write_stored_text(out, rec, kv, kv->name, kv->name_len);
        out << " = ";
        write_stored_text(out, rec, kv, kv->value, kv->value_len);
        out << links_of(link) << '\n';
    }
}

// Pre-order without recursion, so that a name with many dots costs no stack.
inline void describe_tree(tovik_ctx &ctx, const Recorder &rec) {
    Log &out = rec.log();
    std::vector<std::pair<tovik_list *, tovik_list *>> path{{&ctx.tree, ctx.tree.next}};
    while (!path.empty()) {
        auto &[list, link] = path.back();
        if (link == list) {
            path.pop_back();
            continue;
        }
        const tovik_tree_node *node = reinterpret_cast<const tovik_tree_node *>(link);
        link = link->next;
        out << std::string(path.size() - 1, ' ') << "node ";
        rec.write_id(node);
        out << " size " << rec.heap.size_of(node) << " parent ";
        rec.write_id(node->parent);
        out << ' ';
        write_stored_text(out, rec, node, node->name, node->name_len);
        out << " = ";
        if (node->value)
            write_stored_text(out, rec, node, node->value, node->value_len);
        else
            out << "(none) " << node->value_len;
        out << links_of(&node->link) << '\n';
        tovik_list *kids = const_cast<tovik_list *>(&node->children);
        path.emplace_back(kids, kids->next);
    }
}

inline void describe_context(tovik_ctx &ctx, const Recorder &rec) {
    Log &out = rec.log();
    rec.write_working_fields();
    out << " parent ";
    rec.write_id(ctx.parent);
    out << " flags " << ctx.flags << " mark ";
    if (ctx.mark == &ctx.records)
        out << "records";
    else
        rec.write_id(ctx.mark);
    out << " reserved " << ctx.reserved << '\n';
}

inline bool is_root(tovik_ctx &ctx, const tovik_tree_node *node) {
    for (tovik_list *link = ctx.tree.next; link != &ctx.tree; link = link->next)
        if (link == &node->link)
            return true;
    return false;
}

inline Outcome run(ParseFn parse, const Scenario &scenario) {
    Outcome outcome;
    Log &out = outcome.log;
    tovik_ctx ctx;
    Recorder rec(out, ctx);
    tovik_init(&ctx, Recorder::alloc, scenario.with_free_fn ? Recorder::release : nullptr, &rec);
    // A caller's node to graft under, holding a caller's child whose name parsed text can reach.
    tovik_tree_node *graft = tovik_add_subnode(&ctx, nullptr, "@graft", 6);
    tovik_add_subnode(&ctx, graft, "net", 3);
    size_t setup_requests = rec.heap.requests.size();
    if (scenario.refuse != 0)
        rec.heap.refuse_request(scenario.refuse);

    // Exact-size copies, so that a read past the end is caught by ASan; all
    // kept to the end, so that fields left from an earlier call still name
    // their buffer.
    std::vector<std::unique_ptr<char[]>> copies;
    for (const Call &call : scenario.calls) {
        copies.emplace_back(new char[call.text.size()]);
        char *data = copies.back().get();
        memcpy(data, call.text.data(), call.text.size());
        rec.buffers.emplace_back(data, call.text.size());
        tovik_tree_node *parent = call.under_graft && is_root(ctx, graft) ? graft : nullptr;
        for (const std::string &name : call.caller_nodes)
            tovik_add_valuenode(&ctx, parent, name.data(), name.size(), "caller", 6);
        int result = parse(&ctx, parent, data, call.text.size(), call.flags);
        out << "call returned " << result << '\n';
        describe_context(ctx, rec);
        describe_records(ctx, rec);
        describe_tree(ctx, rec);
    }
    outcome.requests = rec.heap.requests.size() - setup_requests;
    if (scenario.with_free_fn) {
        out << "deinit returned " << tovik_deinit(&ctx) << '\n';
        out << "live blocks " << rec.heap.live_blocks() << '\n';
    }
    for (const std::string &error : rec.heap.errors)
        out << error << '\n';
    return outcome;
}

// The line of `text` that starts at `start`, cut to 400 bytes.
inline std::string line_at(std::string_view text, size_t start) {
    if (start >= text.size())
        return "(no more lines)";
    size_t end = std::min(text.find('\n', start), text.size());
    return std::string(text.substr(start, std::min<size_t>(end - start, 400)));
}

// Empty when both describe the same thing, else the first line that differs.
inline std::string first_difference(const Log &library, const Log &reference) {
    std::string_view a = library.text();
    std::string_view b = reference.text();
    if (a == b)
        return "";
    size_t at = static_cast<size_t>(
        std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
        a.begin());
    // The differing line starts after the last line end that both share.
    size_t line_start = at == 0 ? std::string_view::npos : a.rfind('\n', at - 1);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    size_t line = static_cast<size_t>(std::count(a.begin(), a.begin() + line_start, '\n')) + 1;
    return "line " + std::to_string(line) + "\n  library:   " + line_at(a, line_start) +
           "\n  reference: " + line_at(b, line_start);
}

struct Comparison {
    std::string difference; // empty when the two runs are alike
    size_t requests = 0;    // requests the reference made, for sweeping refusals
};

inline Comparison compare(const Scenario &scenario) {
    Outcome library = run(tovik_parse_data_ex, scenario);
    Outcome reference = run(tovik_reference::parse_data_ex, scenario);
    return {first_difference(library.log, reference.log), reference.requests};
}

} // namespace tovik_differential
