// tovik/writer.hpp - a tree written out as INI text that parses back to the
// same tree: the same names, values, order and shape.
//
//     tovik::result<std::string, tovik::write_error> text = tovik::to_text(config);
//     if (!text)
//         report(text.error().path + ": " + text.error().message);
//
// Layout: the keys of a level come first, under the header of the level
// (none at the top), then each node with children gets a header of its own.
// A key that follows a node with children among its siblings cannot come
// back under its level's header without a second header, so everything of
// that level up to its last key is written there as dotted keys instead
// (`a.b = 1`): every header appears once and the order of siblings holds.
// A node with a value and children writes its value as a key, then its
// children; a node without value or children is written as its name with a
// trailing dot (`name. = ""`), the one line that makes such a node and
// nothing else. Values are bare or quoted as tovik/value_form.hpp decides.
//
// Refused, with the dotted path of the first node (in writing order) that
// stops it: a name that is empty, holds a dot, a line end, a quote, "=", "["
// or "]", begins with ";" or "#", or begins or ends with a blank; a name
// with a blank inside that stands in a key (a section header keeps it, so a
// node without value whose level has no key after it may hold one, as in
// `[plugin one]`); a name that an earlier sibling has, as the second would
// be hidden; a value that no form reads back.
#ifndef TOVIK_WRITER_HPP
#define TOVIK_WRITER_HPP

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovik/context.hpp"
#include "tovik/text_rules.hpp"
#include "tovik/value.hpp"
#include "tovik/value_form.hpp"

namespace tovik {

enum class write_error_kind {
    bad_name,         // empty, or a byte the dialect reads otherwise in a name
    repeated_name,    // an earlier sibling has this name
    unwritable_value, // neither bare nor quoted reads back as this value
};

struct write_error {
    write_error_kind kind = write_error_kind::bad_name;
    std::string path; // dotted path of the node that stops the writing
    std::string message;
};

namespace detail {

// Why `name` cannot be written, or null when it can: as a key and in a
// section header, or only in a header (`in_header_only`), which keeps blanks
// inside the name but drops those at its ends.
inline const char *name_problem(std::string_view name, bool in_header_only) noexcept {
    if (name.empty())
        return "the name is empty";
    if (starts_comment(name.front()))
        return "the name begins with a comment marker";
    if (is_blank(name.front()) || is_blank(name.back()))
        return "the name begins or ends with a blank, which would be dropped";
    for (char byte : name) {
        if (byte == '.')
            return "the name holds a dot, which would split it";
        if (is_line_end(byte))
            return "the name holds a line end";
        if (is_blank(byte) && !in_header_only)
            return "the name holds a blank, which would end it as a key (only a section "
                   "header keeps it, and this node stands in a key)";
        if (byte == '"' || byte == '\'')
            return "the name holds a quote, which would end it";
        if (byte == '=' || byte == '[' || byte == ']')
            return "the name holds \"=\", \"[\" or \"]\", which would end it";
    }
    return nullptr;
}

inline bool needs_key_line(const tovik_tree_node *at) noexcept {
    return at->value || at->children.next == &at->children;
}

class tree_writer {
  public:
    // Writes the nodes from `first` up to `end` (a list end) with their
    // subtrees, as the top level.
    result<std::string, write_error> write(tovik_list *first, const tovik_list *end) {
        open(first, end, false, 0);
        while (!levels_.empty()) {
            level &at = levels_.back();
            if (at.next == at.end) {
                levels_.pop_back();
                path_.resize(levels_.empty() ? 0 : levels_.back().path_len);
                continue;
            }
            tovik_tree_node *item = holder_of<tovik_tree_node>(at.next);
            at.next = at.next->next;
            if (!write_node(item))
                return std::move(error_);
        }
        // A parse passes over a byte order mark at the very start, so a first
        // key that begins with those bytes gets one mark of its own before it.
        text_.insert(0, std::string(text_, 0, byte_order_mark_end(text_)));
        return std::move(text_);
    }

  private:
    // The children being written of one node (or the top level): where the
    // lines of the level go, the section, and which of them still need a
    // key line of their own there.
    struct level {
        tovik_list *next;
        const tovik_list *end;
        // Dotted keys: everything below is written under the section.
        bool dotted;
        // The path of the node whose children these are, and how much of
        // it is the section the lines go under (0: no section).
        std::size_t path_len;
        std::size_t section_len;
        // The last of these that needs a key line, and the first whose name
        // an earlier sibling has; null when none.
        const tovik_tree_node *last_key;
        const tovik_tree_node *repeated;
    };

    void open(tovik_list *first, const tovik_list *end, bool dotted, std::size_t section_len) {
        levels_.push_back({first, end, dotted, path_.size(), section_len, nullptr, nullptr});
        level &made = levels_.back();
        names_.clear();
        for (tovik_list *at = first; at != end; at = at->next) {
            const tovik_tree_node *item = holder_of<tovik_tree_node>(at);
            if (needs_key_line(item))
                made.last_key = item;
            names_.emplace_back(text(item->name, item->name_len), names_.size());
        }
        made.repeated = first_repeated(first);
    }

    // The first sibling in order whose name an earlier sibling has.
    const tovik_tree_node *first_repeated(tovik_list *first) {
        if (names_.size() < 2)
            return nullptr;
        std::sort(names_.begin(), names_.end());
        std::size_t first_index = names_.size();
        for (std::size_t at = 1; at < names_.size(); ++at)
            if (names_[at].first == names_[at - 1].first)
                first_index = std::min(first_index, names_[at].second);
        if (first_index == names_.size())
            return nullptr;
        for (std::size_t skipped = 0; skipped < first_index; ++skipped)
            first = first->next;
        return holder_of<tovik_tree_node>(first);
    }

    bool write_node(tovik_tree_node *item) {
        level &at = levels_.back();
        std::string_view name = text(item->name, item->name_len);
        std::size_t parent_len = path_.size();
        path_.append(parent_len ? "." : "").append(name);
        // A node after the last key of a level that writes no dotted keys
        // stands in section headers only: its own and those below it.
        bool in_section = at.dotted || at.last_key;
        if (const char *problem = name_problem(name, !in_section))
            return refuse(write_error_kind::bad_name, problem);
        if (item == at.repeated)
            return refuse(write_error_kind::repeated_name,
                          "an earlier sibling has this name: this node would be hidden");
        bool has_children = item->children.next != &item->children;
        if (in_section && needs_key_line(item) && !write_key_line(item, at.section_len))
            return false;
        bool last_key = item == at.last_key;
        if (at.last_key && last_key)
            at.last_key = nullptr;
        if (has_children) {
            // The last key of a level may open a header for its children;
            // one before it may not, since a key of the level follows.
            bool dotted = in_section && !(last_key && !at.dotted);
            std::size_t section_len = dotted ? at.section_len : path_.size();
            open(item->children.next, &item->children, dotted, section_len);
        } else {
            path_.resize(parent_len);
        }
        return true;
    }

    // The node's own line under the section of its level: its value, or a
    // trailing dot for a node without value or children.
    bool write_key_line(const tovik_tree_node *item, std::size_t section_len) {
        std::string_view section(path_.data(), section_len);
        if (section != written_section_) {
            text_.append(text_.empty() ? "[" : "\n[").append(section).append("]\n");
            written_section_ = section;
        }
        std::string_view key(path_);
        key.remove_prefix(section_len ? section_len + 1 : 0);
        if (!item->value) {
            text_.append(key).append(". = \"\"\n");
            return true;
        }
        std::optional<std::string> form = written_value(text(item->value, item->value_len), false);
        if (!form)
            return refuse(write_error_kind::unwritable_value, unwritable_value_reason);
        text_.append(key).append(" = ").append(*form).append("\n");
        return true;
    }

    bool refuse(write_error_kind kind, const char *why) {
        error_ = {kind, path_, why};
        return false;
    }

    std::vector<level> levels_;
    std::vector<std::pair<std::string_view, std::size_t>> names_;
    std::string path_;
    std::string written_section_;
    std::string text_;
    write_error error_;
};

} // namespace detail

// The nodes of `level` (context::roots(), node::children()) with their
// subtrees, as text that parses back to that list: at the root, or under a
// fresh node, with or without the replace flag. An empty range gives an
// empty text.
inline result<std::string, write_error> to_text(node_range level) {
    if (level.empty())
        return std::string();
    // The first element's link back is the list's end.
    tovik_list *first = &(*level.begin()).raw()->link;
    return detail::tree_writer().write(first, first->prev);
}

// The whole tree of `config`.
inline result<std::string, write_error> to_text(const context &config) {
    return to_text(config.roots());
}

// `top` and its subtree as text that parses back to a tree of that one root.
// An empty node gives an empty text.
inline result<std::string, write_error> to_text(node top) {
    if (!top)
        return std::string();
    return detail::tree_writer().write(&top.raw()->link, top.raw()->link.next);
}

} // namespace tovik

#endif
