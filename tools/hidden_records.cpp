// The records of a parse that its tree does not show. The tree itself says
// which node holds a value; the records that reach each node say which line
// put it there, since the tree keeps the first value of a path, or the last
// one with --replace.
//
// Every lookup here is by a keyed hash (tovik::index) or by an ordered
// structure, and every walk down the tree is remembered: a crafted text can
// neither collide names in an unkeyed hash nor make each record walk a long
// chain again.
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "findings.hpp"

namespace daduzozi_cli {
namespace {

// Calls visit(segment) for each non-empty segment of a dotted name, in
// order, until it returns false: the segments the tree files a name by.
template <class Visit> void for_each_segment(std::string_view name, Visit visit) {
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t dot = std::min(name.find('.', start), name.size());
        if (dot > start && !visit(name.substr(start, dot - start)))
            return;
        start = dot + 1;
    }
}

class HiddenRecords {
  public:
    HiddenRecords(const tovik::context &config, const tovik::positions &where, bool replace)
        : where_(where), lookup_(config), replace_(replace) {
        reached_.reserve(where.size());
        for (std::size_t at = 0; at < where.size(); ++at) {
            reached_.push_back(makes_leaf(at) ? descend(name_at(at)) : Descent{});
            if (reached_.back().whole && reached_.back().node.value())
                holders_.emplace_back(reached_.back().node.raw(), at);
        }
        // Pairs of one node stand together in record order.
        std::sort(holders_.begin(), holders_.end());
    }

    void find(std::vector<Finding> &found) {
        for (std::size_t at = 0; at < where_.size(); ++at) {
            const Descent &reached = reached_[at];
            if (!makes_leaf(at)) {
                note(found, at,
                     has_segment(name_at(at)) ? "a name that ends with a dot makes no leaf"
                                              : "an empty name makes no node",
                     "give the key a name");
            } else if (reached.whole && reached.node.value()) {
                check_holder(found, at, reached.node);
            } else if (reached.whole) {
                note_node_without_value(found, at, reached.node);
            } else {
                note_replaced_above(found, at, reached.node);
            }
        }
    }

  private:
    // How far down the tree a name leads: its node, or the deepest node on
    // the way.
    struct Descent {
        tovik::node node;
        bool whole = false;
    };

    std::string_view name_at(std::size_t at) const { return where_[at].record.name(); }

    static bool has_segment(std::string_view name) {
        return name.find_first_not_of('.') != std::string_view::npos;
    }

    bool makes_leaf(std::size_t at) const {
        std::string_view name = name_at(at);
        return has_segment(name) && name.back() != '.';
    }

    Descent descend(std::string_view name) const {
        Descent reached;
        reached.whole = true;
        for_each_segment(name, [this, &reached](std::string_view segment) {
            tovik::node next = lookup_.find(reached.node, segment);
            if (next)
                reached.node = next;
            reached.whole = bool(next);
            return reached.whole;
        });
        return reached;
    }

    // The record whose value `node` holds: of the records that reach it,
    // the first, or the last with --replace.
    std::optional<std::size_t> holder(tovik::node node) const {
        const tovik_tree_node *raw = node.raw();
        auto first = std::lower_bound(holders_.begin(), holders_.end(), Holder(raw, 0));
        if (first == holders_.end() || first->first != raw)
            return std::nullopt;
        if (!replace_)
            return first->second;
        auto past = std::upper_bound(first, holders_.end(), Holder(raw, where_.size()));
        return std::prev(past)->second;
    }

    // The record of the first value found by going down first children from
    // `node`. Each node's answer is kept, so that records which all stand on
    // one long chain of nodes without value walk it once between them.
    std::optional<std::size_t> first_value_below(tovik::node node) {
        std::vector<const tovik_tree_node *> walked;
        std::optional<std::size_t> holding;
        for (;;) {
            auto known = below_.find(node.raw());
            if (known != below_.end()) {
                holding = known->second;
                break;
            }
            walked.push_back(node.raw());
            if (node.children().empty())
                break;
            node = *node.children().begin();
            if (node.value() && (holding = holder(node)))
                break;
        }
        for (const tovik_tree_node *on_the_way : walked)
            below_.emplace(on_the_way, holding);
        return holding;
    }

    std::string line_of(std::size_t record) const {
        return std::to_string(where_[record].key.line);
    }

    std::string name_of(std::size_t record) const { return quoted(name_at(record)); }

    void note(std::vector<Finding> &found, std::size_t at, const std::string &why,
              const char *hint) const {
        found.push_back({where_[at].key.offset, Severity::note, "hidden-record",
                         name_of(at) + " is not in the tree: " + why, hint});
    }

    void check_holder(std::vector<Finding> &found, std::size_t at, tovik::node node) const {
        std::optional<std::size_t> holding = holder(node);
        if (!holding || *holding == at)
            return;
        if (name_at(*holding) == name_at(at))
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
    void note_node_without_value(std::vector<Finding> &found, std::size_t at, tovik::node node) {
        std::optional<std::size_t> holding = first_value_below(node);
        std::string why = "the name is a node without value";
        if (holding)
            why += ", made for " + name_of(*holding) + " on line " + line_of(*holding);
        note(found, at, why, "give the value a name of its own");
    }

    // With --replace, a later value of a shorter name releases the nodes
    // below it; `deepest` is the node where the record's name stops.
    void note_replaced_above(std::vector<Finding> &found, std::size_t at,
                             tovik::node deepest) const {
        std::optional<std::size_t> holding;
        if (deepest.value())
            holding = holder(deepest);
        std::string why = "a later record replaced a node above it";
        if (holding)
            why = name_of(*holding) + " on line " + line_of(*holding) + " replaced a node above it";
        note(found, at, why, "give the value a name of its own");
    }

    using Holder = std::pair<const tovik_tree_node *, std::size_t>;

    const tovik::positions &where_;
    tovik::index lookup_;
    bool replace_;
    std::vector<Descent> reached_;                                        // per record
    std::vector<Holder> holders_;                                         // sorted
    std::map<const tovik_tree_node *, std::optional<std::size_t>> below_; // first_value_below
};

} // namespace

void find_hidden_records(const tovik::context &config, const tovik::positions &where,
                         std::uint32_t flags, std::vector<Finding> &found) {
    HiddenRecords(config, where, (flags & tovik::replace) != 0).find(found);
}

} // namespace daduzozi_cli
