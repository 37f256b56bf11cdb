// Lists and blocks: the intrusive circular lists that hold every record and
// node, and the one-block layout (fixed fields, then each text with its NUL,
// padded to 4 bytes). Part of the single library unit; included by tovik.cpp.
#pragma once

#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tovik.h"

// For a function on a hot path that the compiler would call out of line
// although the call costs more than its body saves in size, and for one off
// the hot path that, inlined, would cost the hot path registers.
#if defined(__GNUC__)
#define TOVIK_ALWAYS_INLINE __attribute__((always_inline)) inline
#define TOVIK_OUT_OF_LINE __attribute__((noinline))
#else
#define TOVIK_ALWAYS_INLINE inline
#define TOVIK_OUT_OF_LINE
#endif

namespace {

// ---------------------------------------------------------------------------
// Lists

void list_init(tovik_list *sentinel) { sentinel->next = sentinel->prev = sentinel; }

bool list_empty(const tovik_list *sentinel) { return sentinel->next == sentinel; }

void list_append(tovik_list *sentinel, tovik_list *link) {
    link->prev = sentinel->prev;
    link->next = sentinel;
    sentinel->prev->next = link;
    sentinel->prev = link;
}

void list_unlink(tovik_list *link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
}

// Next element after `prev` in `list`, the first when prev is null.
tovik_list *next_in(tovik_list *list, tovik_list *prev) {
    tovik_list *next = prev ? prev->next : list->next;
    return next == list ? nullptr : next;
}

// Records and nodes begin with their link, so a link is its holder's address.
tovik_kv *as_record(tovik_list *link) { return reinterpret_cast<tovik_kv *>(link); }
tovik_tree_node *as_node(tovik_list *link) { return reinterpret_cast<tovik_tree_node *>(link); }

tovik_list *children_of(tovik_ctx *ctx, tovik_tree_node *parent) {
    return parent ? &parent->children : &ctx->tree;
}

// Unlinks and releases the first element of `list` until it is empty.
void release_list(tovik_ctx *ctx, tovik_list *list) {
    while (!list_empty(list)) {
        tovik_list *first = list->next;
        list_unlink(first);
        ctx->free_fn(ctx->user, first);
    }
}

// ---------------------------------------------------------------------------
// Blocks

size_t text_area(size_t len) { return (len + 1 + 3) & ~size_t(3); }

// Adds the area of a text of `len` bytes to the block size `size`; false when
// the sum would not fit in size_t, so that no wrapped size is ever requested.
bool add_text_area(size_t &size, size_t len) {
    constexpr size_t limit = SIZE_MAX - 4;
    if (len > limit || size > limit - len)
        return false;
    size += text_area(len);
    return true;
}

// Every block is requested here. The filing index keeps tag bits in the low
// bits of node addresses, so a block aligned for less than a pointer would
// be misread far from the allocator that gave it; builds with assertions on
// stop at the allocator instead.
void *alloc_block(tovik_ctx *ctx, size_t size) {
    void *block = ctx->alloc_fn(ctx->user, size);
    assert(reinterpret_cast<uintptr_t>(block) % alignof(void *) == 0 &&
           "alloc_fn must return blocks aligned for a pointer");
    return block;
}

// Copies `len` bytes, exact at both ends. Most names and values are shorter
// than 33 bytes, where a call to memcpy costs more than the copy: two
// overlapping moves of the widest size that fits do it. Inlined, as each of
// a record's or a node's copies is a handful of instructions.
template <size_t width> void copy_ends(char *to, const char *from, size_t len) {
    unsigned char head[width], tail[width];
    memcpy(head, from, width);
    memcpy(tail, from + len - width, width);
    memcpy(to, head, width);
    memcpy(to + len - width, tail, width);
}

TOVIK_ALWAYS_INLINE void copy_bytes(char *to, const char *from, size_t len) {
    if (len >= 8) {
        if (len <= 16)
            copy_ends<8>(to, from, len);
        else if (len <= 32)
            copy_ends<16>(to, from, len);
        else
            memcpy(to, from, len);
    } else if (len >= 4) {
        copy_ends<4>(to, from, len);
    } else if (len != 0) {
        to[0] = from[0];
        to[len / 2] = from[len / 2];
        to[len - 1] = from[len - 1];
    }
}

TOVIK_ALWAYS_INLINE char *store_text(char *area, const char *text, size_t len) {
    copy_bytes(area, text, len);
    area[len] = '\0';
    return area;
}

// A node's name always starts right after its fixed fields, and its value,
// when it has one, right after the name's area. The filing index relies on
// this to lend both pointer fields out during a parse call.
char *name_text(const tovik_tree_node *node) {
    return reinterpret_cast<char *>(const_cast<tovik_tree_node *>(node) + 1);
}

char *value_text(const tovik_tree_node *node) {
    return name_text(node) + text_area(node->name_len);
}

uint64_t word_at(const char *p) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

uint32_t half_word_at(const char *p) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

} // namespace
