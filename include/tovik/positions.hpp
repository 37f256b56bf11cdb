// tovik/positions.hpp - where each record came from in the text it was
// parsed from: byte offsets, lines and columns of its key, value and section.
#ifndef TOVIK_POSITIONS_HPP
#define TOVIK_POSITIONS_HPP

#include <cstddef>
#include <memory_resource>
#include <string_view>
#include <vector>

#include "tovik/text_rules.hpp"
#include "tovik/views.hpp"

namespace tovik {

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
            // CR LF ends its line at the LF: the CR's place is still on it.
            bool ends_line =
                detail::is_line_end(text_[at_]) && detail::next_line(text_, at_) == at_ + 1;
            if (ends_line) {
                ++line_;
                line_start_ = at_ + 1;
            }
        }
        return {offset, line_, offset - line_start_ + 1};
    }

  private:
    void restart() noexcept {
        line_start_ = at_ = detail::byte_order_mark_end(text_);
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

} // namespace tovik

#endif // TOVIK_POSITIONS_HPP
