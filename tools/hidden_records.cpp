// The records of a parse that its tree does not show. The tree itself says
// which node holds a value; the records of each path say which line put it
// there, since the tree keeps the first value of a path, or the last one
// with --replace.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "findings.hpp"

namespace daduzozi_cli {
namespace {

// Calls visit(segment, end) for each non-empty segment of a dotted name, in
// order, `end` being where the segment ends in `name`, until it returns false.
template <class Visit> void for_each_segment(std::string_view name, Visit visit) {
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t dot = std::min(name.find('.', start), name.size());
        if (dot > start && !visit(name.substr(start, dot - start), dot))
            return;
        start = dot + 1;
    }
}

// The segments joined by single dots, as the tree files a name: "a..b" and
// "a.b" both give "a.b".
std::string path_of(std::string_view name) {
    std::string path;
    for_each_segment(name, [&path](std::string_view segment, std::size_t) {
        path.append(path.empty() ? "" : ".").append(segment);
        return true;
    });
    return path;
}

class HiddenRecords {
  public:
    HiddenRecords(const tovik::context &config, const tovik::positions &where, bool replace)
        : where_(where), lookup_(config), replace_(replace) {
        paths_.reserve(where.size());
        for (std::size_t at = 0; at < where.size(); ++at) {
            paths_.push_back(path_of(where[at].record.name()));
            if (makes_leaf(at))
                records_of_[paths_.back()].push_back(at);
        }
    }

    void find(std::vector<Finding> &found) const {
        for (std::size_t at = 0; at < where_.size(); ++at) {
            if (!makes_leaf(at)) {
                note(found, at,
                     paths_[at].empty() ? "an empty name makes no node"
                                        : "a name that ends with a dot makes no leaf",
                     "give the key a name");
                continue;
            }
            Descent reached = descend(paths_[at]);
            if (reached.whole && reached.node.value())
                check_holder(found, at);
            else if (reached.whole)
                note_node_without_value(found, at, reached.node);
            else
                note_replaced_above(found, at, reached);
        }
    }

  private:
    // How far down the tree a path leads: its node, or the deepest node on
    // the way and the length of that node's path.
    struct Descent {
        tovik::node node;
        std::size_t length = 0;
        bool whole = false;
    };

    bool makes_leaf(std::size_t at) const {
        std::string_view name = where_[at].record.name();
        return !paths_[at].empty() && name.back() != '.';
    }

    Descent descend(std::string_view path) const {
        Descent reached;
        for_each_segment(path, [this, &reached](std::string_view segment, std::size_t end) {
            tovik::node next = lookup_.find(reached.node, segment);
            if (next) {
                reached.node = next;
                reached.length = end;
            }
            return bool(next);
        });
        reached.whole = reached.length == path.size();
        return reached;
    }

    // The record whose value the node of `path` holds.
    std::optional<std::size_t> holder(const std::string &path) const {
        auto records = records_of_.find(path);
        if (records == records_of_.end())
            return std::nullopt;
        return replace_ ? records->second.back() : records->second.front();
    }

    std::string line_of(std::size_t record) const {
        return std::to_string(where_[record].key.line);
    }

    std::string name_of(std::size_t record) const { return quoted(where_[record].record.name()); }

    void note(std::vector<Finding> &found, std::size_t at, const std::string &why,
              const char *hint) const {
        found.push_back({where_[at].key.offset, Severity::note, "hidden-record",
                         name_of(at) + " is not in the tree: " + why, hint});
    }

    void check_holder(std::vector<Finding> &found, std::size_t at) const {
        std::optional<std::size_t> holding = holder(paths_[at]);
        if (!holding || *holding == at)
            return;
        if (where_[*holding].record.name() == where_[at].record.name())
            note(found, at, "the value of line " + line_of(*holding) + " stands there",
                 "keep one of the lines; get --all lists every value");
        else
            note(found, at,
                 "it files into the node of " + name_of(*holding) + " on line " +
                     line_of(*holding) + ", whose value stands there",
                 "spell the name one way");
    }

    // A node without value stands where the record's value would: made for
    // a longer name, such as a section's keys. Names the record of its first
    // value below it.
    void note_node_without_value(std::vector<Finding> &found, std::size_t at,
                                 tovik::node node) const {
        std::string below = paths_[at];
        std::optional<std::size_t> holding;
        while (!holding && !node.children().empty()) {
            node = *node.children().begin();
            below.append(".").append(node.name());
            if (node.value())
                holding = holder(below);
        }
        std::string why = "the name is a node without value";
        if (holding)
            why += ", made for " + name_of(*holding) + " on line " + line_of(*holding);
        note(found, at, why, "give the value a name of its own");
    }

    // With --replace, a later value of a shorter name releases the nodes
    // below it.
    void note_replaced_above(std::vector<Finding> &found, std::size_t at,
                             const Descent &reached) const {
        std::optional<std::size_t> holding;
        if (reached.node.value())
            holding = holder(paths_[at].substr(0, reached.length));
        std::string why = "a later record replaced a node above it";
        if (holding)
            why = name_of(*holding) + " on line " + line_of(*holding) + " replaced a node above it";
        note(found, at, why, "give the value a name of its own");
    }

    const tovik::positions &where_;
    tovik::index lookup_;
    bool replace_;
    std::vector<std::string> paths_;
    std::unordered_map<std::string, std::vector<std::size_t>> records_of_;
};

} // namespace

void find_hidden_records(const tovik::context &config, const tovik::positions &where,
                         std::uint32_t flags, std::vector<Finding> &found) {
    HiddenRecords(config, where, (flags & tovik::replace) != 0).find(found);
}

} // namespace daduzozi_cli
