/*
 * Writes all records, the whole tree, or one record's value to an Output, each name and value raw
 * or escaped as TextForm says. TreeLines is the visitor passed to tovik::walk_tree; it writes each
 * node it is given on one line, indented two spaces for each level of depth. print_records returns
 * as soon as a write has failed.
 */
#include "text_output.hpp"

#include <cstring>

#include "escaped_text.hpp"

namespace daduzozi_cli {
namespace {

void write_text(Output &out, std::string_view text, TextForm form) {
    if (form == TextForm::raw)
        out.write(text.data(), text.size());
    else
        write_escaped(out, text.data(), text.size());
}

void write_name(Output &out, std::string_view name, TextForm form) {
    if (form == TextForm::raw)
        out.write(name.data(), name.size());
    else
        write_escaped_name(out, name.data(), name.size());
}

// No value leaves the name alone on its line.
void write_line(Output &out, std::string_view name, std::optional<std::string_view> value,
                TextForm form) {
    write_name(out, name, form);
    if (value) {
        out.write(" = ");
        write_text(out, *value, form);
    }
    out.put('\n');
}

class TreeLines {
  public:
    TreeLines(Output &out, TextForm form) : out_(out), form_(form) {}

    bool enter(tovik::node node, size_t depth, bool) {
        // The indent grows with the depth without a limit: depth 3 puts 6 spaces before the name.
        write_indent(out_, depth);
        write_line(out_, node.name(), node.value(), form_);
        // False after a failed write, which tells the walk it may stop.
        return !out_.failed();
    }
    void leave(tovik::node, size_t) {}
    void between_siblings() {}

  private:
    Output &out_;
    TextForm form_;
};

} // namespace

void print_records(Output &out, const tovik::context &config, TextForm form) {
    for (tovik::record record : config.records()) {
        write_line(out, record.name(), record.value(), form);
        if (out.failed())
            return;
    }
}

void print_tree(Output &out, const tovik::context &config, TextForm form) {
    TreeLines lines(out, form);
    tovik::walk_tree(config, lines);
}

// Names are compared in full: tovik_find_key would stop at a NUL and take
// "a" for a record named "a\0b".
bool print_value(Output &out, const tovik::context &config, const char *name, TextForm form) {
    // An empty record means there is no match, and then nothing at all is written.
    tovik::record record = config.find_record(name);
    if (!record)
        return false;
    write_text(out, record.value(), form);
    out.put('\n');
    return true;
}

} // namespace daduzozi_cli
