// The records of a parse that its tree does not show. The tree itself says
// which node holds a value; the records that reach each node say which line
// put it there, since the tree keeps the first value of a path, or the last
// one with --replace.
//
// No lookup here hashes a name, and every walk down the tree is
// remembered: a crafted text can neither collide names in a hash table nor
// make each record walk a long chain again.
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "dotted_names.hpp"
#include "findings.hpp"

namespace daduzozi_cli {
namespace {

// Finds a node's child by name, as the tree builder files names: the first
// child of that name (a parse makes no two siblings of one name). Records
// mostly come in the order their nodes were made, so the sibling after the
// node found last under the same parent is tried first. A parent whose
// children are asked for out of that order gets a sorted list of them, made
// once, so that any order of names costs a binary search per segment.
class ChildFinder {
  public:
    explicit ChildFinder(const tovik::context &config) : roots_(&config.raw()->tree) {}

    // The node of each non-empty segment of `name` in turn, from the root,
    // as far as the tree has them.
    std::size_t descend(std::string_view name, tovik::node &reached) {
        std::size_t depth = 0;
        bool along = true; // on the path of the name asked for before
        reached = tovik::node();
        for_each_segment(name, [&](std::string_view segment) {
            tovik::node next;
            if (along && depth < path_.size() && path_[depth].name() == segment) {
                next = path_[depth];
            } else {
                tovik::node guess = along && depth < path_.size() ? next_sibling(path_[depth])
                                                                  : first_child(reached);
                next = guess && guess.name() == segment ? guess : sorted_find(reached, segment);
                along = false;
                path_.resize(depth);
            }
            if (!next)
                return false;
            if (depth == path_.size())
                path_.push_back(next);
            reached = next;
            ++depth;
            return true;
        });
        path_.resize(depth);
        return depth;
    }

  private:
    using Named = std::pair<std::string_view, tovik_tree_node *>;

    const tovik_list *children_of(tovik::node parent) const {
        return parent ? &parent.raw()->children : roots_;
    }

    tovik::node first_child(tovik::node parent) const {
        const tovik_list *list = children_of(parent);
        return list->next == list ? tovik::node()
                                  : tovik::node(reinterpret_cast<tovik_tree_node *>(list->next));
    }

    tovik::node next_sibling(tovik::node child) const {
        const tovik_list *list = children_of(child.parent());
        tovik_list *next = child.raw()->link.next;
        return next == list ? tovik::node()
                            : tovik::node(reinterpret_cast<tovik_tree_node *>(next));
    }

    tovik::node sorted_find(tovik::node parent, std::string_view name) {
        auto made = sorted_.try_emplace(parent.raw());
        std::vector<Named> &children = made.first->second;
        if (made.second) {
            const tovik_list *list = children_of(parent);
            for (tovik_list *link = list->next; link != list; link = link->next) {
                auto *child = reinterpret_cast<tovik_tree_node *>(link);
                children.emplace_back(tovik::node(child).name(), child);
            }
            // Stable, so that of equal names the first in sibling order stays first.
            std::stable_sort(children.begin(), children.end(),
                             [](const Named &a, const Named &b) { return a.first < b.first; });
        }
        auto found =
            std::lower_bound(children.begin(), children.end(), name,
                             [](const Named &a, std::string_view b) { return a.first < b; });
        return found != children.end() && found->first == name ? tovik::node(found->second)
                                                               : tovik::node();
    }

    const tovik_list *roots_;
    std::vector<tovik::node> path_; // the nodes of the name asked for before
    std::map<const tovik_tree_node *, std::vector<Named>> sorted_;
};

class HiddenRecords {
  public:
    HiddenRecords(const tovik::context &config, const tovik::positions &where, bool replace)
        : where_(where), children_(config), replace_(replace) {
        reached_.reserve(where.size());
        whole_.reserve(where.size());
        for (std::size_t at = 0; at < where.size(); ++at) {
            Descent reached = makes_leaf(at) ? descend(name_at(at)) : Descent{};
            reached_.push_back(reached.node);
            whole_.push_back(reached.whole);
            if (reached.whole && reached.node.value())
                holders_.emplace_back(reached.node.raw(), at);
        }
        // Pairs of one node stand together in record order. Nodes are
        // mostly reached in the order they were made, which is often the
        // order of their addresses too: then there is nothing to sort.
        if (!std::is_sorted(holders_.begin(), holders_.end()))
            std::sort(holders_.begin(), holders_.end());
    }

    void find(std::vector<Finding> &found) {
        for (std::size_t at = 0; at < where_.size(); ++at) {
            const Descent reached{reached_[at], whole_[at]};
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

    Descent descend(std::string_view name) {
        Descent reached;
        std::size_t depth = children_.descend(name, reached.node);
        reached.whole = depth == segment_count(name);
        return reached;
    }

    static std::size_t segment_count(std::string_view name) {
        std::size_t count = 0;
        for_each_segment(name, [&count](std::string_view) { return ++count; });
        return count;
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
    ChildFinder children_;
    bool replace_;
    std::vector<tovik::node> reached_; // per record: its Descent, in two
    std::vector<bool> whole_;          // vectors, the smaller for a million
    std::vector<Holder> holders_;      // sorted
    std::map<const tovik_tree_node *, std::optional<std::size_t>> below_; // first_value_below
};

} // namespace

void find_hidden_records(const tovik::context &config, const tovik::positions &where,
                         std::uint32_t flags, std::vector<Finding> &found) {
    HiddenRecords(config, where, (flags & tovik::replace) != 0).find(found);
}

} // namespace daduzozi_cli
