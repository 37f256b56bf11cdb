#include "text_output.hpp"

#include <cstring>

#include "escaped_text.hpp"
#include "tree_walk.hpp"

namespace daduzozi_cli {
namespace {

void write_text(Output &out, const char *text, size_t length, TextForm form) {
    if (form == TextForm::raw)
        out.write(text, length);
    else
        write_escaped(out, text, length);
}

void write_name(Output &out, const char *name, size_t length, TextForm form) {
    if (form == TextForm::raw)
        out.write(name, length);
    else
        write_escaped_name(out, name, length);
}

// A null value leaves the name alone on its line.
void write_line(Output &out, const char *name, size_t name_length, const char *value,
                size_t value_length, TextForm form) {
    write_name(out, name, name_length, form);
    if (value) {
        out.write(" = ");
        write_text(out, value, value_length, form);
    }
    out.put('\n');
}

class TreeLines {
  public:
    TreeLines(Output &out, TextForm form) : out_(out), form_(form) {}

    void enter(const tovik_tree_node &node, size_t depth, bool) {
        write_indent(out_, depth);
        write_line(out_, node.name, node.name_len, node.value, node.value_len, form_);
    }
    void leave(const tovik_tree_node &, size_t) {}
    void between_siblings() {}
    bool stopped() const { return out_.failed(); }

  private:
    Output &out_;
    TextForm form_;
};

} // namespace

void print_records(Output &out, tovik_ctx *context, TextForm form) {
    for (tovik_kv *record = tovik_kv_iter(context, nullptr); record && !out.failed();
         record = tovik_kv_iter(context, record))
        write_line(out, record->name, record->name_len, record->value, record->value_len, form);
}

void print_tree(Output &out, tovik_ctx *context, TextForm form) {
    TreeLines lines(out, form);
    walk_tree(context, lines);
}

// Walks the records itself rather than asking tovik_find_key, which compares
// up to the first NUL and so would take "a" for a record named "a\0b".
bool print_value(Output &out, tovik_ctx *context, const char *name, TextForm form) {
    size_t name_length = std::strlen(name);
    for (tovik_kv *record = tovik_kv_iter(context, nullptr); record;
         record = tovik_kv_iter(context, record)) {
        if (record->name_len == name_length && std::memcmp(record->name, name, name_length) == 0) {
            write_text(out, record->value, record->value_len, form);
            out.put('\n');
            return true;
        }
    }
    return false;
}

} // namespace daduzozi_cli
