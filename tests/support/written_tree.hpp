// Checks of tovik::to_text for the tests and the fuzz targets: a written
// tree must parse back to itself, and a refusal must name the first node,
// depth first, that the parser itself shows cannot be written.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovik.hpp"

namespace tovik_test {

// One line per node: its depth, then its name and its value (or none), each
// with its length, so that no bytes of a name or value can pass for others.
inline std::string listing_line(std::size_t depth, std::string_view name,
                                std::optional<std::string_view> value) {
    std::string line = std::to_string(depth) + " " + std::to_string(name.size()) + ":";
    line.append(name);
    if (value)
        line.append(" " + std::to_string(value->size()) + ":").append(*value);
    return line.append("\n");
}

// The lines of the nodes of `level` and their subtrees, depth first. Two
// lists of nodes are the same trees exactly when their listings are equal.
inline std::string tree_listing(tovik::node_range level) {
    struct lister {
        std::string out;
        bool enter(tovik::node at, std::size_t depth, bool) {
            out.append(listing_line(depth, at.name(), at.value()));
            return true;
        }
        void leave(tovik::node, std::size_t) {}
        void between_siblings() {}
    } visitor;
    for (tovik::node top : level)
        tovik::walk_subtree(top, visitor);
    return visitor.out;
}

// Whether the parser reads `name` back as that one name in a key line, and
// in a section header.
struct name_reading {
    bool as_key = false;
    bool in_header = false;
};

inline name_reading read_name(std::string_view name) {
    tovik::context as_key, as_header;
    as_key.parse(std::string(name) + " = 1\n");
    as_header.parse("[" + std::string(name) + "]\nk = 1\n");
    return {tree_listing(as_key.roots()) == listing_line(0, name, "1"),
            tree_listing(as_header.roots()) ==
                listing_line(0, name, std::nullopt) + listing_line(1, "k", "1")};
}

// True when the parser reads `value` back whole, bare or in double quotes.
inline bool value_reads_back(std::string_view value) {
    for (std::string form : {std::string(value), "\"" + std::string(value) + "\""}) {
        tovik::context probe;
        probe.parse("k = " + form + "\n");
        if (tree_listing(probe.roots()) == listing_line(0, "k", value))
            return true;
    }
    return false;
}

// A node that stops the writing (`certain`), or may: a name that only a
// section header reads back stops it where the layout puts it in a key.
struct blocked_node {
    std::string path;
    tovik::write_error_kind kind;
    bool certain;
};

// The nodes, depth first, that may stop the writing, up to the first that
// does: a name the parser reads back nowhere, or only in a header; a name an
// earlier sibling has; a value the parser does not read back.
inline std::vector<blocked_node> blocking_nodes(tovik::node_range level) {
    struct frame {
        tovik::node_range::iterator at, end;
        std::string path;
        std::set<std::string_view> seen;
    };
    std::vector<blocked_node> found;
    std::vector<frame> frames;
    frames.push_back({level.begin(), level.end(), "", {}});
    while (!frames.empty()) {
        if (frames.back().at == frames.back().end) {
            frames.pop_back();
            continue;
        }
        frame &top = frames.back();
        tovik::node at = *top.at++;
        std::string path =
            top.path.empty() ? std::string(at.name()) : top.path + "." + std::string(at.name());
        name_reading name = read_name(at.name());
        if (!name.in_header) {
            found.push_back({path, tovik::write_error_kind::bad_name, true});
            return found;
        }
        if (!name.as_key)
            found.push_back({path, tovik::write_error_kind::bad_name, false});
        if (!top.seen.insert(at.name()).second) {
            found.push_back({path, tovik::write_error_kind::repeated_name, true});
            return found;
        }
        if (at.value() && !value_reads_back(*at.value())) {
            found.push_back({path, tovik::write_error_kind::unwritable_value, true});
            return found;
        }
        tovik::node_range children = at.children();
        frames.push_back({children.begin(), children.end(), path, {}});
    }
    return found;
}

// What is wrong with to_text of `level`: "" when it either parses back to
// the same trees, at the root with and without the replace flag, or is
// refused for a node that stops it, with its path and kind.
inline std::string writing_failure(tovik::node_range level) {
    tovik::result<std::string, tovik::write_error> text = tovik::to_text(level);
    std::vector<blocked_node> blocking = blocking_nodes(level);
    bool blocked = !blocking.empty() && blocking.back().certain;
    if (!text) {
        for (const blocked_node &node : blocking)
            if (node.path == text.error().path && node.kind == text.error().kind)
                return "";
        return "refused at " + text.error().path + " (" + text.error().message + "), but " +
               (blocked ? "the first node that cannot be written is " + blocking.back().path
                        : std::string("every node can be written"));
    }
    if (blocked)
        return "wrote a tree whose node " + blocking.back().path + " cannot be written";
    std::string wanted = tree_listing(level);
    for (std::uint32_t flags : {0u, tovik::replace}) {
        tovik::context back;
        if (!back.parse(*text, {}, flags))
            return "the written text did not parse";
        std::string got = tree_listing(back.roots());
        if (got != wanted)
            return "the written text\n" + *text + "parses back to\n" + got + "instead of\n" +
                   wanted;
    }
    return "";
}

} // namespace tovik_test
