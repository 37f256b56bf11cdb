/*
 * Writes records, tree lines, values and names to an Output, each name and value raw or escaped as
 * TextForm says. TreeLines is the visitor handed to tovik's tree walks: its enter writes one line
 * for each node it is given, and returns false once the Output has failed. The record loops number
 * records in list order, which is the index RecordOrigins uses for the FILE:LINE: prefix.
 * print_records and print_names return as soon as a write has failed.
 */
#include "text_output.hpp"

#include <string>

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

// "FILE:LINE:" of the record numbered `index`, when origins are kept.
void write_origin(Output &out, const RecordOrigins *origins, size_t index, TextForm form) {
    if (!origins)
        return;
    write_text(out, origins->file(index), form);
    std::string line = ":" + std::to_string(origins->line(index)) + ":";
    out.write(line.data(), line.size());
}

class TreeLines {
  public:
    TreeLines(Output &out, TextForm form) : out_(out), form_(form) {}

    bool enter(tovik::node node, size_t depth, bool) {
        write_depth(depth);
        write_line(out_, node.name(), node.value(), form_);
        // False after any failed write, so the walk is told it may stop formatting lines that
        // would be thrown away.
        return !out_.failed();
    }
    void leave(tovik::node, size_t) {}
    void between_siblings() {}

  private:
    // Deeper lines start with their depth and a tab: an escaped name never
    // holds a raw tab, so such a line still reads back one way.
    void write_depth(size_t depth) {
        // Depths 0 to 15 get 0 to 30 spaces; from depth 16 on, the prefix is the number and a tab,
        // such as "16\t", so it grows with the digits of the depth and not with the depth itself.
        if (depth < indented_levels) {
            write_indent(out_, depth);
            return;
        }
        std::string number = std::to_string(depth) + "\t";
        out_.write(number.data(), number.size());
    }

    Output &out_;
    TextForm form_;
};

} // namespace

void print_records(Output &out, const tovik::context &config, TextForm form,
                   const RecordOrigins *origins) {
    size_t index = 0;
    for (tovik::record record : config.records()) {
        // The index advances for every record even when origins is null, so it stays the record's
        // position in list order.
        write_origin(out, origins, index++, form);
        write_line(out, record.name(), record.value(), form);
        if (out.failed())
            return;
    }
}

void print_tree(Output &out, const tovik::context &config, tovik::node top, TextForm form) {
    TreeLines lines(out, form);
    // An empty top stands for the root, so the whole tree is walked instead of a subtree.
    if (top)
        tovik::walk_subtree(top, lines);
    else
        tovik::walk_tree(config, lines);
}

bool print_node_value(Output &out, const tovik::context &config, const char *name, TextForm form,
                      char end) {
    // Nothing is written before the value is known, so a node with no value leaves the output
    // untouched.
    std::optional<std::string_view> value = config.find(name).value();
    if (!value)
        return false;
    write_text(out, *value, form);
    out.put(end);
    return true;
}

// Names are compared in full: tovik_find_key would stop at a NUL and take
// "a" for a record named "a\0b".
bool print_record_values(Output &out, const tovik::context &config, const char *name, TextForm form,
                         char end, const RecordOrigins *origins) {
    std::string_view wanted(name);
    bool found = false;
    size_t next_index = 0;
    for (tovik::record record : config.records()) {
        // The index is taken before the name test, so it numbers every record and not just the
        // matching ones, as RecordOrigins expects.
        size_t index = next_index++;
        if (record.name() != wanted)
            continue;
        write_origin(out, origins, index, form);
        write_text(out, record.value(), form);
        out.put(end);
        found = true;
    }
    return found;
}

void print_names(Output &out, tovik::node_range nodes, TextForm form, char end) {
    for (tovik::node node : nodes) {
        write_name(out, node.name(), form);
        out.put(end);
        if (out.failed())
            return;
    }
}

} // namespace daduzozi_cli
