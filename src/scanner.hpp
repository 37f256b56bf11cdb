// The scanning pass: a ten-state machine over the caller's buffer that
// appends one record per complete key/value line. Part of the single library
// unit; included by tovik.cpp.
//
// The machine runs on local copies of the context's working fields, so that
// the cursor and the token bounds live in registers. They are written back
// before every callback and when the pass ends, so that a callback, and the
// caller afterwards, read exactly the fields that stepping one byte at a time
// through the context would have left there.
//
// Where the CPU has a vector unit, the bytes are classified a block of 64 at
// a time into one bit mask per kind of run end (block_classes.hpp), and every
// run, from a line's leading blanks to the line end after a value, ends at
// the lowest set bit past the cursor: a handler moves the cursor over a whole
// run at once, to the very byte where stepping would have stopped. Elsewhere
// each byte is looked up in a table of run ends drawn from the same rule.
#pragma once

#include "block_classes.hpp"
#include "blocks.hpp"

namespace {

#if defined(TOVIK_BLOCKS)
// The offset of the lowest set bit of a nonzero mask, as wide as a pointer.
// On x86-64 the count is written into all 64 bits of its register, where the
// builtin's int would be widened again at each use, and a register cleared
// before each count for CPUs that wait on its old value: two instructions a
// run (typical: about one in twenty of the scanning pass). A CPU without the
// count of trailing zeros runs it as a bit scan, which gives the same for a
// nonzero mask.
size_t lowest_bit(uint64_t mask) {
#if defined(__x86_64__)
    uint64_t bit;
    __asm__("tzcnt %1, %0" : "=r"(bit) : "rm"(mask) : "cc");
    return bit;
#else
    return static_cast<size_t>(__builtin_ctzll(mask));
#endif
}
#endif

#if !defined(TOVIK_BLOCKS)
// Bit `stop` of a byte's entry is set when the byte ends a run of that kind.
struct RunEndTable {
    uint16_t of[256];
};

constexpr RunEndTable make_run_end_table() {
    RunEndTable table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned c = byte_classes.of[byte];
        auto bit = [c](ByteClass of) { return uint64_t((c & of) != 0); };
        ClassMasks one{bit(LINE_END), bit(BLANK), bit(PUNCTUATION),
                       bit(EQUALS),   bit(QUOTE), bit(CLOSE_BRACKET)};
        BlockStops stops{};
        find_stops(one, stops);
        for (unsigned stop = 0; stop < STOP_KINDS; ++stop)
            if (stops.at[stop] & 1)
                table.of[byte] |= uint16_t(1u << stop);
    }
    return table;
}

constexpr RunEndTable run_end_table = make_run_end_table();
#endif

// ---------------------------------------------------------------------------
// Scanner states

// The numbering is public: callers read it from the context's state field.
enum State : int32_t {
    LINE_START = TOVIK_STATE_LINE_START,
    COMMENT = TOVIK_STATE_COMMENT,
    KEY = TOVIK_STATE_KEY,
    SEEK_EQUALS = TOVIK_STATE_SEEK_EQUALS,
    VALUE_START = TOVIK_STATE_VALUE_START,
    QUOTED_VALUE = TOVIK_STATE_QUOTED_VALUE,
    BARE_VALUE = TOVIK_STATE_BARE_VALUE,
    EMIT = TOVIK_STATE_EMIT,
    SECTION_NAME = TOVIK_STATE_SECTION_NAME,
    SECTION_END = TOVIK_STATE_SECTION_END,
};

// A UTF-8 byte order mark at the very start of a buffer is an encoding
// marker, not text: left in, it would become a key that takes the next "="
// across the first section header. Only one mark, and only at the start, is
// passed over; anywhere else its bytes are text like any others.
void pass_over_byte_order_mark(tovik_ctx *ctx) {
    static const char mark[] = {'\xEF', '\xBB', '\xBF'};
    if (ctx->remaining >= sizeof mark && memcmp(ctx->cursor, mark, sizeof mark) == 0) {
        ctx->cursor += sizeof mark;
        ctx->remaining -= sizeof mark;
    }
}

class Scanner {
  public:
    explicit Scanner(tovik_ctx *ctx)
        : ctx_(ctx), p_(reinterpret_cast<Byte>(ctx->cursor)), end_(p_ + ctx->remaining),
          state_(static_cast<State>(ctx->state)), token_(ctx->token), token_len_(ctx->token_len),
          value_start_(ctx->value_start), value_len_(ctx->value_len), section_(ctx->section),
          section_len_(ctx->section_len) {
#if defined(TOVIK_BLOCKS)
        classify_ = pick_classifier();
#endif
    }

    // Runs the handler of the current state until the buffer is used up or a
    // handler ends the pass (a refused record), then writes the fields back.
    void run() {
#if defined(TOVIK_BLOCKS)
        if (p_ != end_)
            classify_block(p_);
#endif
        while (p_ != end_ && step()) {
        }
        store();
    }

  private:
    bool step() {
        switch (state_) {
        case LINE_START:
            return on_line_start();
        case COMMENT:
            return on_comment();
        case KEY:
            return on_key();
        case SEEK_EQUALS:
            return on_seek_equals();
        case VALUE_START:
            return on_value_start();
        case QUOTED_VALUE:
            return on_quoted_value();
        case BARE_VALUE:
            return on_bare_value();
        case EMIT:
            return on_emit();
        case SECTION_NAME:
            return on_section_name();
        case SECTION_END:
            return on_section_end();
        }
        return false;
    }

#if defined(TOVIK_BLOCKS)
    // Blocks follow each other from where the pass began. The last one, when
    // shorter, is classified from a copy, so nothing at or past the end of
    // the buffer is ever loaded.
    void classify_block(Byte at) {
        block_ = at;
        size_t left = static_cast<size_t>(end_ - at);
        if (left >= kBlockBytes) {
            classify_(at, stops_);
            return;
        }
        unsigned char copy[kBlockBytes] = {};
        memcpy(copy, at, left);
        classify_(copy, stops_);
        uint64_t in_buffer = ~(~uint64_t(0) << left);
        for (uint64_t &stop : stops_.at)
            stop &= in_buffer;
    }
#endif

    // The first byte from `p` where a run of the kind ends, or `end_`.
    template <Stop stop> Byte next(Byte p) {
#if defined(TOVIK_BLOCKS)
        if (p == end_)
            return end_;
        if (static_cast<size_t>(p - block_) >= kBlockBytes)
            classify_block(block_ + kBlockBytes);
        for (;;) {
            uint64_t found = stops_.at[stop] >> (p - block_);
            if (found != 0)
                return p + lowest_bit(found);
            if (static_cast<size_t>(end_ - block_) <= kBlockBytes)
                return end_;
            classify_block(block_ + kBlockBytes);
            p = block_;
        }
#else
        while (p != end_ && !(run_end_table.of[*p] >> stop & 1))
            ++p;
        return p;
#endif
    }

    // Moves the cursor to `to`; false when that used up the buffer, which
    // ends the pass in the state the handler is in.
    bool move(Byte to) {
        p_ = to;
        return p_ != end_;
    }

    bool enter(State next) {
        state_ = next;
        return true;
    }

    const char *cursor() const { return reinterpret_cast<const char *>(p_); }
    size_t passed_since(const char *start) const { return static_cast<size_t>(cursor() - start); }

    bool on_line_start() {
#if defined(TOVIK_BLOCKS)
        if (!take_lines())
            return false;
#else
        if (!move(next<AT_NON_BLANK>(p_)))
            return false;
#endif
        switch (*p_) {
        case ';':
        case '#':
            return enter(COMMENT);
        case '[':
            return enter(SECTION_NAME);
        default:
            return ordinary_line();
        }
    }

#if defined(TOVIK_BLOCKS)
    // Where the runs of a key line end.
    struct Line {
        Byte key_end, value, value_end, line_end;
    };

    // Where a run of the kind that starts at `p`, a byte of the block in
    // hand, ends: mostly in that block, at the lowest stop from `p`; else in
    // a later block, which becomes the one in hand. False when it ends at the
    // end of the buffer.
    template <Stop stop> bool run_end(Byte &p) {
        uint64_t found = stops_.at[stop] >> (p - block_);
        if (found != 0) {
            p += lowest_bit(found);
            return true;
        }
        p = next<stop>(p);
        return p != end_;
    }

    // The same for a run that starts at the byte after `p`, which may be
    // the first of the next block.
    template <Stop stop> bool run_end_after(Byte &p) {
        uint64_t found = stops_.at[stop] >> (p - block_) >> 1;
        if (found != 0) {
            p += 1 + lowest_bit(found);
            return true;
        }
        p = next<stop>(p + 1);
        return p != end_;
    }

    // The line whose key starts at `key`, when it is a key, "=", a value and
    // a line end before the end of the buffer, and the value is bare or
    // quoted without a backslash before its closing quote. Each run ends
    // where the handlers below would stop, and none of them at the end of
    // the buffer, so taking the whole line at once passes through the states
    // they would. Any other line (a missing value, a backslash, a run that
    // reaches the end of the buffer) is left to the handlers.
    bool read_line(Byte key, Line &line) {
        line.key_end = key;
        if (!run_end<AT_NAME_END>(line.key_end))
            return false;
        Byte equals = line.key_end;
        if (!run_end<AT_EQUALS>(equals))
            return false;
        line.value = equals;
        if (!run_end_after<AT_NON_VALUE_BLANK>(line.value) || is(*line.value, LINE_END))
            return false;
        line.value_end = line.value;
        bool quoted = *line.value == '"';
        if (quoted) {
            line.value += 1;
            if (!run_end_after<AT_QUOTE>(line.value_end))
                return false;
        } else if (!run_end<AT_BLANK>(line.value_end)) {
            return false;
        }
        line.line_end = line.value_end;
        return run_end<AT_LINE_END>(line.line_end) &&
               !(quoted && line.value_end != line.value && line.value_end[-1] == '\\');
    }

    // Key lines that can be read at once follow each other here, the cursor
    // in a register: before each record the working fields go straight to the
    // context, and the members take them back from it when the loop ends.
    // False when the pass ends: at the end of the buffer, or at a refused
    // record. Otherwise the cursor is left on the first byte of a line that
    // the handlers take, in the block in hand. Every state that enters
    // LINE_START leaves the cursor in the block in hand, as does the start.
    bool take_lines() {
        Byte p = p_;
        bool taken = false;
        auto leave = [&](Byte at, bool more) {
            p_ = at;
            if (taken) {
                token_ = ctx_->token;
                token_len_ = ctx_->token_len;
                value_start_ = ctx_->value_start;
                value_len_ = ctx_->value_len;
            }
            return more;
        };
        for (;;) {
            if (!run_end<AT_NON_BLANK>(p))
                return leave(p, false);
            switch (*p) {
            case ';':
            case '#':
            case '[':
                return leave(p, true);
            }
            Byte block = block_;
            Line line;
            if (!read_line(p, line)) {
                if (block_ != block)
                    classify_block(block);
                return leave(p, true);
            }
            taken = true;
            if (!append_line(p, line)) {
                state_ = EMIT;
                return leave(line.value_end, false);
            }
            p = line.line_end;
        }
    }

    // What on_key through on_emit do for such a line.
    bool append_line(Byte key, const Line &line) {
        const char *token = reinterpret_cast<const char *>(key);
        size_t token_len = static_cast<size_t>(line.key_end - key);
        const char *value = reinterpret_cast<const char *>(line.value);
        size_t value_len = static_cast<size_t>(line.value_end - line.value);
        write_fields(line.value_end, EMIT, token, token_len, value, value_len);
        return append_record(token, token_len, value, value_len);
    }
#endif

    // A key line that is not read at once (and every key line where blocks
    // are not classified): its handlers run one after the other here, without
    // a return to the dispatch between them. Each still stops the pass where
    // it would.
    bool ordinary_line() {
        if (!(enter(KEY) && on_key() && on_seek_equals() && on_value_start()))
            return false;
        if (state_ != BARE_VALUE)
            return true;
        return on_bare_value() && on_emit();
    }

    bool on_comment() { return move(next<AT_LINE_END>(p_)) && enter(LINE_START); }

    // A key cut off by the end of the buffer keeps no length.
    bool on_key() {
        token_ = cursor();
        token_len_ = 0;
        if (!move(next<AT_NAME_END>(p_)))
            return false;
        token_len_ = passed_since(token_);
        return enter(SEEK_EQUALS);
    }

    // The "=" may lie on a later line: everything up to it is passed over.
    // The state changes as soon as it is consumed, even as the last byte.
    bool on_seek_equals() {
        if (!move(next<AT_EQUALS>(p_)))
            return false;
        ++p_;
        return enter(VALUE_START);
    }

    bool begin_value(State next) {
        value_start_ = cursor();
        value_len_ = 0;
        return enter(next);
    }

    // The opening quote is consumed even as the last byte of the buffer; the
    // pass then ends in QUOTED_VALUE.
    bool on_value_start() {
        if (!move(next<AT_NON_VALUE_BLANK>(p_)))
            return false;
        if (is(*p_, LINE_END))
            return enter(LINE_START); // "k =" with nothing after it makes no record
        if (*p_ != '"')
            return begin_value(BARE_VALUE);
        ++p_;
        return begin_value(QUOTED_VALUE);
    }

    // Nothing is decoded: the value closes at the first quote preceded by an
    // even number of backslashes counted from the start of the value.
    bool on_quoted_value() {
        Byte start = reinterpret_cast<Byte>(value_start_);
        for (;;) {
            if (!move(next<AT_QUOTE>(p_)))
                return false;
            Byte quote = p_;
            while (quote != start && quote[-1] == '\\')
                --quote;
            if ((p_ - quote) % 2 == 0)
                break;
            if (!move(p_ + 1))
                return false;
        }
        value_len_ = passed_since(value_start_);
        return enter(EMIT);
    }

    // A bare value that runs to the end of the buffer ends there as though a
    // blank followed it, so the last line of a file without a final newline
    // is kept.
    bool on_bare_value() {
        bool more = move(next<AT_BLANK>(p_));
        value_len_ = passed_since(value_start_);
        enter(EMIT);
        if (!more)
            emit_record(); // the pass ends here whether or not the block is granted
        return more;
    }

    bool on_emit() { return emit_record() && move(next<AT_LINE_END>(p_)) && enter(LINE_START); }

    // Blanks after "[" and before the end of the name are not part of it;
    // blanks inside it are. A name cut off by the end of the buffer keeps no
    // length.
    bool on_section_name() {
        if (!move(p_ + 1) || !move(next<AT_NON_VALUE_BLANK>(p_)))
            return false;
        token_ = cursor();
        token_len_ = 0;
        if (!move(next<AT_HEADER_END>(p_)))
            return false;
        size_t len = passed_since(token_);
        while (len != 0 && is_value_blank(static_cast<unsigned char>(token_[len - 1])))
            --len;
        token_len_ = len;
        return enter(SECTION_END);
    }

    // The header takes effect at once; the rest of it up to "]" (across
    // lines) and then the rest of that line are passed over.
    bool on_section_end() {
        section_ = token_;
        section_len_ = token_len_ ? token_len_ + 1 : 0;
        ctx_->section = section_;
        ctx_->section_len = section_len_;
        return move(next<AT_CLOSE_BRACKET>(p_)) && move(next<AT_LINE_END>(p_ + 1)) &&
               enter(LINE_START);
    }

    // Appends the record for the key and value in hand; false when its block
    // is refused (nothing is linked then). The allocate callback sees the
    // working fields of this record.
    bool emit_record() {
        store();
        return append_record(token_, token_len_, value_start_, value_len_);
    }

    // The record of the current section with this key and value.
    bool append_record(const char *token, size_t token_len, const char *value, size_t value_len) {
        // Section, key and value are disjoint parts of one buffer, which
        // holds at most PTRDIFF_MAX bytes, so no sum here comes near SIZE_MAX.
        size_t name_len = section_len_ + token_len;
        size_t size = sizeof(tovik_kv) + text_area(name_len) + text_area(value_len);
        tovik_kv *kv = static_cast<tovik_kv *>(alloc_block(ctx_, size));
        if (!kv)
            return false;
        char *name = reinterpret_cast<char *>(kv + 1);
        char *key = name;
        if (section_len_ != 0) {
            copy_bytes(name, section_, section_len_ - 1);
            name[section_len_ - 1] = '.';
            key += section_len_;
        }
        copy_bytes(key, token, token_len);
        key[token_len] = '\0';
        kv->name = name;
        kv->name_len = name_len;
        kv->value = name + text_area(name_len);
        copy_bytes(kv->value, value, value_len);
        kv->value[value_len] = '\0';
        kv->value_len = value_len;
        list_append(&ctx_->records, &kv->link);
        return true;
    }

    // The section is written to the context where it changes, not here.
    void store() const { write_fields(p_, state_, token_, token_len_, value_start_, value_len_); }

    void write_fields(Byte cursor, State state, const char *token, size_t token_len,
                      const char *value, size_t value_len) const {
        ctx_->cursor = reinterpret_cast<const char *>(cursor);
        ctx_->remaining = static_cast<size_t>(end_ - cursor);
        ctx_->state = state;
        ctx_->token = token;
        ctx_->token_len = token_len;
        ctx_->value_start = value;
        ctx_->value_len = value_len;
    }

    tovik_ctx *ctx_;
    Byte p_;
    Byte end_;
    State state_;
    const char *token_;
    size_t token_len_;
    const char *value_start_;
    size_t value_len_;
    const char *section_;
    size_t section_len_;
#if defined(TOVIK_BLOCKS)
    ClassifyFn classify_;
    Byte block_; // start of the block whose stops are in hand
    BlockStops stops_;
#endif
};

} // namespace
