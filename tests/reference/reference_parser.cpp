// The literal parse call. Every rule is written out the long way on purpose:
// byte tests are comparisons, each step moves one byte, and each record's
// path is looked up from the top of the tree.
#include "reference_parser.hpp"

#include <string.h>

namespace tovik_reference {
namespace {

// ---------------------------------------------------------------------------
// Lists and blocks

void append(tovik_list *sentinel, tovik_list *link) {
    // Links at the tail, just before the sentinel. The old tail must be read from sentinel->prev
    // before that field is overwritten, so these four steps must stay in this order.
    link->next = sentinel;
    link->prev = sentinel->prev;
    sentinel->prev->next = link;
    sentinel->prev = link;
}

// Joins the two neighbours around the link. The link's own pointers are left as they were.
void unlink(tovik_list *link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
}

// A null node stands for the top level, whose sibling list is ctx->tree.
tovik_list *children(tovik_ctx *ctx, tovik_tree_node *node) {
    return node ? &node->children : &ctx->tree;
}

// Room for the text plus its terminating NUL, rounded up to a multiple of 4: len 5 gives 8, len 3
// gives 4, len 0 gives 4.
size_t rounded(size_t len) { return (len + 1 + 3) / 4 * 4; }

// A size that would wrap is refused like a failed allocation.
bool grow(size_t &size, size_t len) {
    // The first test keeps len + 4 from wrapping. The second keeps size plus the rounded length,
    // which is at most len + 4, within SIZE_MAX.
    if (len > SIZE_MAX - 4 || size > SIZE_MAX - 4 - len)
        return false;
    size += rounded(len);
    return true;
}

// The destination needs len + 1 bytes. With len 0 the source is never read, and the result is an
// empty string.
void copy_text(char *to, const char *from, size_t len) {
    if (len != 0)
        memcpy(to, from, len);
    to[len] = '\0';
}

// ---------------------------------------------------------------------------
// Byte classes

bool is_line_end(unsigned char c) { return c == 0x0A || c == 0x0D; }
// Tab, line feed, vertical tab, form feed, carriage return and space.
bool is_blank(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }
// Line ends are left out, so skipping value blanks never carries a value into the next line.
bool is_value_blank(unsigned char c) { return is_blank(c) && !is_line_end(c); }
bool is_quote_or_bracket(unsigned char c) {
    return c == '"' || c == '\'' || c == '=' || c == '[' || c == ']';
}
bool is_name_terminator(unsigned char c) { return is_blank(c) || is_quote_or_bracket(c); }
// Blanks inside a section name belong to it.
bool is_header_terminator(unsigned char c) { return is_line_end(c) || is_quote_or_bracket(c); }

// ---------------------------------------------------------------------------
// Scanner

unsigned char at(const tovik_ctx *ctx) { return static_cast<unsigned char>(*ctx->cursor); }

// One byte on; false when that used up the buffer, ending the pass.
bool advance(tovik_ctx *ctx) {
    ++ctx->cursor;
    --ctx->remaining;
    return ctx->remaining != 0;
}

// One block per record: the tovik_kv header, then the name area, then the value area, each
// NUL-terminated. The name is section, '.', key. For example, section "net" (section_len 4) and
// key "port" give name_len 8 and "net.port". False on a refused size or allocation, which ends the
// scan.
bool emit(tovik_ctx *ctx) {
    size_t name_len = ctx->token_len + ctx->section_len;
    size_t size = sizeof(tovik_kv);
    if (!grow(size, name_len) || !grow(size, ctx->value_len))
        return false;
    tovik_kv *kv = static_cast<tovik_kv *>(ctx->alloc_fn(ctx->user, size));
    if (!kv)
        return false;
    char *area = reinterpret_cast<char *>(kv) + sizeof(tovik_kv);
    kv->name = area;
    // The value starts after the name's rounded area, matching the size that grow added.
    kv->value = area + rounded(name_len);
    size_t at_key = 0;
    if (ctx->section_len > 0) {
        // section_len already counts the dot, so section_len - 1 bytes are the section name
        // itself.
        memcpy(area, ctx->section, ctx->section_len - 1);
        area[ctx->section_len - 1] = '.';
        at_key = ctx->section_len;
    }
    copy_text(area + at_key, ctx->token, ctx->token_len);
    copy_text(kv->value, ctx->value_start, ctx->value_len);
    kv->name_len = name_len;
    kv->value_len = ctx->value_len;
    append(&ctx->records, &kv->link);
    return true;
}

// Line ends count as blanks here, so empty lines and the line end left by other states are skipped
// in this loop.
bool line_start(tovik_ctx *ctx) {
    for (;;) {
        unsigned char c = at(ctx);
        if (c == ';' || c == '#') {
            ctx->state = TOVIK_STATE_COMMENT;
            return true;
        }
        if (c == '[') {
            ctx->state = TOVIK_STATE_SECTION_NAME;
            return true;
        }
        if (!is_blank(c)) {
            ctx->state = TOVIK_STATE_KEY;
            return true;
        }
        if (!advance(ctx))
            return false;
    }
}

// Stops on the line end without taking it; line_start passes over it.
bool comment(tovik_ctx *ctx) {
    while (!is_line_end(at(ctx)))
        if (!advance(ctx))
            return false;
    ctx->state = TOVIK_STATE_LINE_START;
    return true;
}

// The key runs until a blank, quote, '=' or bracket. If the first byte is already one of these,
// the key is empty.
bool key(tovik_ctx *ctx) {
    ctx->token = ctx->cursor;
    ctx->token_len = 0;
    while (!is_name_terminator(at(ctx)))
        if (!advance(ctx))
            return false;
    ctx->token_len = static_cast<size_t>(ctx->cursor - ctx->token);
    ctx->state = TOVIK_STATE_SEEK_EQUALS;
    return true;
}

// Any byte, line ends included, is taken until an '=' is found. The '=' itself is taken too. If it
// was the last byte, the pass ends before VALUE_START runs, and no record is made.
bool seek_equals(tovik_ctx *ctx) {
    for (;;) {
        unsigned char c = at(ctx);
        ++ctx->cursor;
        --ctx->remaining;
        if (c == '=') {
            ctx->state = TOVIK_STATE_VALUE_START;
            return true;
        }
        if (ctx->remaining == 0)
            return false;
    }
}

// A value that is blank up to its line end gives no record: the state goes straight to LINE_START,
// so "k =\n" files nothing.
bool value_start(tovik_ctx *ctx) {
    for (;;) {
        unsigned char c = at(ctx);
        if (is_line_end(c)) {
            ctx->state = TOVIK_STATE_LINE_START;
            return true;
        }
        if (!is_value_blank(c))
            break;
        if (!advance(ctx))
            return false;
    }
    if (at(ctx) == '"') {
        // The opening quote is taken here so that value_start points past it.
        ++ctx->cursor;
        --ctx->remaining;
        ctx->state = TOVIK_STATE_QUOTED_VALUE;
    } else {
        ctx->state = TOVIK_STATE_BARE_VALUE;
    }
    ctx->value_start = ctx->cursor;
    ctx->value_len = 0;
    return true;
}

// parity is 1 at an odd position in the current run of backslashes. A quote closes the value only
// when an even number of backslashes come before it. In a\"b" the first quote sees parity 0 and
// stays in the value; the second closes it. Escapes and line ends are kept as they stand.
bool quoted_value(tovik_ctx *ctx) {
    int parity = 0;
    for (;;) {
        unsigned char c = at(ctx);
        parity ^= 1;
        if (c != '\\') {
            if (parity == 1 && c == '"') {
                ctx->value_len = static_cast<size_t>(ctx->cursor - ctx->value_start);
                ctx->state = TOVIK_STATE_EMIT;
                return true;
            }
            parity = 0;
        }
        if (!advance(ctx))
            return false;
    }
}

// The last line of a buffer without a final line end still counts: its bare
// value ends at the end of the buffer and is emitted there.
bool bare_value(tovik_ctx *ctx) {
    // Ends at the first blank, so "a b" keeps only "a".
    while (!is_blank(at(ctx))) {
        if (!advance(ctx)) {
            ctx->value_len = static_cast<size_t>(ctx->cursor - ctx->value_start);
            ctx->state = TOVIK_STATE_EMIT;
            // Emitted here because the run loop stops once remaining is 0 and would never reach
            // EMIT.
            emit(ctx);
            return false;
        }
    }
    ctx->value_len = static_cast<size_t>(ctx->cursor - ctx->value_start);
    ctx->state = TOVIK_STATE_EMIT;
    return true;
}

// After the record is made, the rest of the line is passed over, whatever it holds. A refused
// record ends the scan, but the records already made are still filed.
bool emit_line(tovik_ctx *ctx) {
    if (!emit(ctx))
        return false;
    while (!is_line_end(at(ctx)))
        if (!advance(ctx))
            return false;
    ctx->state = TOVIK_STATE_LINE_START;
    return true;
}

// Blanks after "[" and at the end of the name are trimmed; blanks inside stay.
bool section_name(tovik_ctx *ctx) {
    // Takes the '['. A header that ends the buffer makes no section.
    ++ctx->cursor;
    --ctx->remaining;
    if (ctx->remaining == 0)
        return false;
    while (is_value_blank(at(ctx)))
        if (!advance(ctx))
            return false;
    ctx->token = ctx->cursor;
    ctx->token_len = 0;
    while (!is_header_terminator(at(ctx)))
        if (!advance(ctx))
            return false;
    size_t len = static_cast<size_t>(ctx->cursor - ctx->token);
    // Trims trailing blanks, so "[ a b ]" names the section "a b".
    while (len > 0 && is_value_blank(static_cast<unsigned char>(ctx->token[len - 1])))
        --len;
    ctx->token_len = len;
    ctx->state = TOVIK_STATE_SECTION_END;
    return true;
}

// section points into the caller's data. An empty name gives section_len 0, so later keys are
// named without a prefix. One extra byte is counted for the dot that emit adds.
bool section_end(tovik_ctx *ctx) {
    ctx->section = ctx->token;
    ctx->section_len = ctx->token_len == 0 ? 0 : ctx->token_len + 1;
    // Even when a quote or '=' ended the name, the bytes up to ']' and then to the line end are
    // passed over.
    while (at(ctx) != ']')
        if (!advance(ctx))
            return false;
    while (!is_line_end(at(ctx)))
        if (!advance(ctx))
            return false;
    ctx->state = TOVIK_STATE_LINE_START;
    return true;
}

// EF BB BF at the very start of the buffer is passed over; nowhere else.
void skip_byte_order_mark(tovik_ctx *ctx) {
    // Only parse_data_ex calls this, before the first state runs, so a mark later in the buffer is
    // read as data.
    if (ctx->remaining >= 3 && at(ctx) == 0xEF &&
        static_cast<unsigned char>(ctx->cursor[1]) == 0xBB &&
        static_cast<unsigned char>(ctx->cursor[2]) == 0xBF) {
        ctx->cursor += 3;
        ctx->remaining -= 3;
    }
}

// Each state function returns false when the buffer is used up or a record block is refused. Every
// other state value runs section_end.
bool run_state(tovik_ctx *ctx) {
    switch (ctx->state) {
    case TOVIK_STATE_LINE_START:
        return line_start(ctx);
    case TOVIK_STATE_COMMENT:
        return comment(ctx);
    case TOVIK_STATE_KEY:
        return key(ctx);
    case TOVIK_STATE_SEEK_EQUALS:
        return seek_equals(ctx);
    case TOVIK_STATE_VALUE_START:
        return value_start(ctx);
    case TOVIK_STATE_QUOTED_VALUE:
        return quoted_value(ctx);
    case TOVIK_STATE_BARE_VALUE:
        return bare_value(ctx);
    case TOVIK_STATE_EMIT:
        return emit_line(ctx);
    case TOVIK_STATE_SECTION_NAME:
        return section_name(ctx);
    default:
        return section_end(ctx);
    }
}

// ---------------------------------------------------------------------------
// Builder

tovik_tree_node *make_node(tovik_ctx *ctx, tovik_tree_node *parent, const char *name,
                           size_t name_len, const char *value, size_t value_len) {
    // A null value makes a path node with no value area. The block layout is the same as emit's.
    size_t size = sizeof(tovik_tree_node);
    if (!grow(size, name_len) || (value && !grow(size, value_len)))
        return nullptr;
    tovik_tree_node *node = static_cast<tovik_tree_node *>(ctx->alloc_fn(ctx->user, size));
    if (!node)
        return nullptr;
    char *area = reinterpret_cast<char *>(node) + sizeof(tovik_tree_node);
    node->parent = parent;
    // An empty children list points to itself.
    node->children.next = node->children.prev = &node->children;
    node->name = area;
    node->name_len = name_len;
    copy_text(area, name, name_len);
    node->value = nullptr;
    node->value_len = 0;
    if (value) {
        node->value = area + rounded(name_len);
        node->value_len = value_len;
        copy_text(node->value, value, value_len);
    }
    return node;
}

// A linear scan in sibling order, so among duplicate names the earliest one is found.
tovik_tree_node *lookup(tovik_ctx *ctx, tovik_tree_node *parent, const char *name,
                        size_t name_len) {
    tovik_list *list = children(ctx, parent);
    for (tovik_list *link = list->next; link != list; link = link->next) {
        // Treats each link as the start of its node.
        tovik_tree_node *node = reinterpret_cast<tovik_tree_node *>(link);
        if (node->name_len == name_len && memcmp(node->name, name, name_len) == 0)
            return node;
    }
    return nullptr;
}

// Children first, depth-first in sibling order, each unlinked before release.
void release(tovik_ctx *ctx, tovik_tree_node *top) {
    // Goes down through first children to a node without children, frees it, then returns to its
    // parent and goes down again. So every node is released after all its children. up is null
    // only once top itself has gone.
    tovik_tree_node *node = top;
    for (;;) {
        while (node->children.next != &node->children)
            node = reinterpret_cast<tovik_tree_node *>(node->children.next);
        tovik_tree_node *up = node == top ? nullptr : node->parent;
        unlink(&node->link);
        ctx->free_fn(ctx->user, node);
        if (!up)
            return;
        node = up;
    }
}

// The new leaf is requested before the old node goes, so a refusal keeps the
// old one. Without free_fn the old subtree can only be unlinked.
bool file_leaf(tovik_ctx *ctx, tovik_tree_node *parent, const char *name, size_t name_len,
               const tovik_kv *kv) {
    // Without REPLACE the name that is already there keeps its value: the first one wins. With
    // REPLACE the new leaf goes to the end of the list, and the old node goes with its whole
    // subtree.
    tovik_tree_node *found = lookup(ctx, parent, name, name_len);
    if (found && (ctx->flags & TOVIK_FLAG_REPLACE) == 0)
        return true;
    tovik_tree_node *leaf = make_node(ctx, parent, name, name_len, kv->value, kv->value_len);
    if (!leaf)
        return false;
    if (found) {
        if (ctx->free_fn)
            release(ctx, found);
        else
            unlink(&found->link);
    }
    append(children(ctx, parent), &leaf->link);
    return true;
}

// Each non-empty segment before a dot is looked up or made as a node without a value. A node that
// has a value also serves as a path node. Empty segments are skipped, so "a...x" files x under a.
// A final dot gives no leaf, so "a.y." only makes the nodes a and y.
bool file(tovik_ctx *ctx, const tovik_kv *kv) {
    if (!kv->name || kv->name_len == 0)
        return true;
    tovik_tree_node *node = ctx->parent;
    size_t segment = 0;
    for (size_t i = 0; i < kv->name_len; ++i) {
        if (kv->name[i] != '.')
            continue;
        if (i > segment) {
            tovik_tree_node *next = lookup(ctx, node, kv->name + segment, i - segment);
            if (!next) {
                next = make_node(ctx, node, kv->name + segment, i - segment, nullptr, 0);
                if (!next)
                    return false;
                append(children(ctx, node), &next->link);
            }
            node = next;
        }
        segment = i + 1;
    }
    if (segment == kv->name_len)
        return true;
    return file_leaf(ctx, node, kv->name + segment, kv->name_len - segment, kv);
}

} // namespace

// Returns 1 only for a null ctx, null data or missing alloc_fn. Otherwise it returns 0, even when
// an allocation was refused. The whole buffer is scanned into records first, and filing starts
// only after that.
int parse_data_ex(tovik_ctx *ctx, tovik_tree_node *parent, const char *data, size_t len,
                  uint32_t flags) {
    if (!ctx || !data || !ctx->alloc_fn)
        return 1;
    ctx->cursor = data;
    ctx->remaining = len;
    ctx->section = nullptr;
    ctx->section_len = 0;
    ctx->state = TOVIK_STATE_LINE_START;
    ctx->parent = parent;
    // Only records appended after this mark belong to this call. Records from earlier calls stay
    // in the list but are not filed again.
    ctx->mark = ctx->records.prev;
    ctx->flags = flags;
    skip_byte_order_mark(ctx);
    while (ctx->remaining != 0 && run_state(ctx)) {
    }
    // The mark is the last record before this call, or the sentinel itself.
    for (tovik_list *link = ctx->mark->next; link != &ctx->records; link = link->next)
        if (!file(ctx, reinterpret_cast<tovik_kv *>(link)))
            break;
    return 0;
}

} // namespace tovik_reference
