#include "json_output.hpp"

#include <cstdio>

#include "escapes.hpp"

namespace daduzozi_cli {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Length of the well-formed UTF-8 sequence at `bytes` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
size_t utf8_sequence_length(const unsigned char *bytes, size_t available) {
    unsigned char lead = bytes[0];
    size_t length;
    unsigned char second_low = 0x80, second_high = 0xbf;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            second_low = 0xa0;
        else if (lead == 0xed)
            second_high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            second_low = 0x90;
        else if (lead == 0xf4)
            second_high = 0x8f;
    } else {
        return 0;
    }
    if (available < length || bytes[1] < second_low || bytes[1] > second_high)
        return 0;
    for (size_t at = 2; at < length; ++at) {
        if (!is_continuation(bytes[at]))
            return 0;
    }
    return length;
}

bool needs_escape(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f || byte == '"' || byte == '\\';
}

// JSON also names the quote, backspace and form feed; other control bytes and
// DEL take the \u form.
char json_escape_letter(unsigned char byte) {
    switch (byte) {
    case '"':
        return '"';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    default:
        return shared_escape_letter(byte);
    }
}

void write_ascii_escape(Output &out, unsigned char byte) {
    char escape[7] = {'\\', json_escape_letter(byte)};
    if (escape[1] == 0)
        std::snprintf(escape + 1, sizeof escape - 1, "u%04x", byte);
    out.write(escape);
}

void write_lone_surrogate(Output &out, unsigned char byte) {
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\udc%02x", byte);
    out.write(escape);
}

} // namespace

void write_json_string(Output &out, std::string_view string) {
    const char *text = string.data();
    size_t length = string.size();
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    size_t start = 0, at = 0;
    out.put('"');
    while (at < length) {
        size_t sequence = utf8_sequence_length(bytes + at, length - at);
        if (sequence > 1 || (sequence == 1 && !needs_escape(bytes[at]))) {
            at += sequence;
            continue;
        }
        out.write(text + start, at - start);
        if (sequence == 1)
            write_ascii_escape(out, bytes[at]);
        else
            write_lone_surrogate(out, bytes[at]);
        start = ++at;
    }
    out.write(text + start, length - start);
    out.put('"');
}

namespace {

// One node per line; a node's children follow on their own lines, one level
// deeper, and its closing bracket returns to its own indent. Nodes at
// indented_levels and deeper go on their parent's line without any blank,
// so that no line holds more than a constant amount of indent.
class JsonNodes {
  public:
    explicit JsonNodes(Output &out) : out_(out) {}

    bool enter(tovik::node node, size_t depth, bool has_children) {
        depth_ = depth;
        bool lined = on_own_line(depth);
        if (lined)
            write_indent(out_, depth + 1);
        out_.write(lined ? "{\"name\": " : "{\"name\":");
        write_json_string(out_, node.name());
        out_.write(lined ? ", \"value\": " : ",\"value\":");
        if (std::optional<std::string_view> value = node.value())
            write_json_string(out_, *value);
        else
            out_.write("null");
        out_.write(lined ? ", \"children\": [" : ",\"children\":[");
        if (!has_children)
            out_.write("]}");
        else if (on_own_line(depth + 1))
            out_.put('\n');
        return !out_.failed();
    }
    void leave(tovik::node, size_t depth) {
        depth_ = depth;
        if (on_own_line(depth + 1)) {
            out_.put('\n');
            write_indent(out_, depth + 1);
        }
        out_.write("]}");
    }
    void between_siblings() { out_.write(on_own_line(depth_) ? ",\n" : ","); }

  private:
    // The array of roots takes the first indent, so a node at `depth` is
    // indented depth + 1 levels.
    static bool on_own_line(size_t depth) { return depth < indented_levels; }

    Output &out_;
    size_t depth_ = 0;
};

} // namespace

void print_json(Output &out, const tovik::context &config, tovik::node top) {
    if (!top && config.roots().empty()) {
        out.write("[]\n");
        return;
    }
    out.write("[\n");
    JsonNodes nodes(out);
    if (top)
        tovik::walk_subtree(top, nodes);
    else
        tovik::walk_tree(config, nodes);
    out.write("\n]\n");
}

} // namespace daduzozi_cli
