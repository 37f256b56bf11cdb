/* What an allocate callback may rely on, used from C: a parse call requests
 * its record blocks before any node block, and while a record's block is
 * requested the working fields describe that record in the caller's buffer.
 * Built with every warning an error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tovik.h"

static int failures;

static void check(int ok, const char *text, const char *what) {
    if (!ok) {
        fprintf(stderr, "record_sources_test: [%s] %s\n", text, what);
        ++failures;
    }
}

#define MAX_REQUESTS 64

/* The working fields at each request, as offsets into the buffer, and the
 * block the request was given. The request numbered `refuse` (1-based) is
 * refused; 0 refuses none. */
typedef struct request_note {
    const void *block;
    size_t key, key_len, value, value_len, section, section_len, cursor;
} request_note;

typedef struct noting_heap {
    const tovik_ctx *ctx;
    const char *buffer;
    int count;
    int refuse;
    request_note notes[MAX_REQUESTS];
} noting_heap;

static size_t offset_in(const noting_heap *h, const char *at) {
    return at ? (size_t)(at - h->buffer) : (size_t)-1;
}

static void *noting_alloc(void *user, size_t size) {
    noting_heap *h = (noting_heap *)user;
    request_note *n;
    if (h->count == MAX_REQUESTS)
        return NULL;
    n = &h->notes[h->count++];
    n->key = offset_in(h, h->ctx->token);
    n->key_len = h->ctx->token_len;
    n->value = offset_in(h, h->ctx->value_start);
    n->value_len = h->ctx->value_len;
    n->section = h->ctx->section_len ? offset_in(h, h->ctx->section) : (size_t)-1;
    n->section_len = h->ctx->section_len;
    n->cursor = offset_in(h, h->ctx->cursor);
    n->block = h->count == h->refuse ? NULL : malloc(size);
    return (void *)n->block;
}

static void heap_free(void *user, void *block) {
    (void)user;
    free(block);
}

/* What the fields must show for one record: its key, value and section
 * (NULL for none) as texts, and the offset of the byte that ended it. */
typedef struct expected_record {
    const char *key;
    const char *value;
    const char *section;
    size_t cursor;
} expected_record;

typedef struct sources_case {
    const char *text;
    int refuse;
    int records;
    expected_record expected[4];
} sources_case;

static const sources_case cases[] = {
    {"[net]\nport = 80\nhost = \"a b\"\n",
     0,
     2,
     {{"port", "80", "net", 15}, {"host", "a b", "net", 27}}},
    {"a=1\r\n[s.t]\nb = \"x\ny\" tail\n[]\nc = last",
     0,
     3,
     {{"a", "1", NULL, 3}, {"b", "x\ny", "s.t", 19}, {"c", "last", NULL, 37}}},
    {"\xEF\xBB\xBFk = v\n", 0, 1, {{"k", "v", NULL, 8}}},
    /* The second record's block is refused: the call keeps one record. */
    {"[a]\nx = 1\ny = 2\nz = 3\n", 2, 1, {{"x", "1", "a", 9}}},
};

static int text_is(const char *buffer, size_t at, size_t len, const char *expected) {
    return expected && strlen(expected) == len && memcmp(buffer + at, expected, len) == 0;
}

static void check_case(const sources_case *c) {
    static noting_heap h;
    tovik_ctx ctx;
    tovik_list *link;
    int i, records = 0, note = 0, first_node = -1;
    memset(&h, 0, sizeof h);
    h.ctx = &ctx;
    h.buffer = c->text;
    h.refuse = c->refuse;
    tovik_init(&ctx, noting_alloc, heap_free, &h);
    check(tovik_parse_data(&ctx, NULL, c->text, strlen(c->text)) == 0, c->text, "parse");

    /* The first granted requests are the records, in list order. */
    for (link = ctx.records.next; link != &ctx.records; link = link->next) {
        const request_note *n;
        const expected_record *e = &c->expected[records];
        if (records++ == c->records || note == h.count) {
            check(0, c->text, "more records than expected");
            break;
        }
        n = &h.notes[note++];
        check(n->block == (const void *)link, c->text, "record block out of order");
        check(text_is(c->text, n->key, n->key_len, e->key), c->text, "token is the key");
        check(text_is(c->text, n->value, n->value_len, e->value), c->text,
              "value_start is the value");
        check(e->section ? n->section_len == strlen(e->section) + 1 &&
                               text_is(c->text, n->section, n->section_len - 1, e->section)
                         : n->section_len == 0,
              c->text, "section is the record's section");
        check(n->cursor == e->cursor, c->text, "cursor is the byte that ended the value");
    }
    check(records == c->records, c->text, "record count");

    /* No record block comes after the first node block. */
    for (i = 0; i < h.count; ++i) {
        int is_record = 0;
        for (link = ctx.records.next; link != &ctx.records; link = link->next)
            is_record |= h.notes[i].block == (const void *)link;
        if (!is_record && h.notes[i].block && first_node < 0)
            first_node = i;
        check(!(is_record && first_node >= 0), c->text, "a record block after a node block");
    }
    check(first_node >= 0, c->text, "the tree was filed");
    tovik_deinit(&ctx);
}

int main(void) {
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        check_case(&cases[i]);
    return failures == 0 ? 0 : 1;
}
