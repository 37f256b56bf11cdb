// tovik/findings.hpp - what `check` reports about a text: each place where
// the parser reads it otherwise than its writer most likely meant, or drops
// some of it, with a stable kind, a message and a hint.
//
// Like the index, this part allocates (std::string, std::vector, std::map);
// built without exceptions, running out of memory ends the program.
#ifndef TOVIK_FINDINGS_HPP
#define TOVIK_FINDINGS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovik/context.hpp"
#include "tovik/positions.hpp"
#include "tovik/text_rules.hpp"

namespace tovik {

enum class severity { warning, note };

struct finding {
    std::size_t offset; // the byte of the text the finding points at
    tovik::severity severity;
    const char *kind;       // a stable identifier, for tools
    std::string message;    // may quote any bytes of the text
    const char *hint;       // what to write instead
    std::size_t line = 0;   // the place of `offset`, 1-based, as
    std::size_t column = 0; // line_counter counts it
};

namespace detail {

// A section header that starts a section, as the parser read it.
struct section_header {
    std::size_t offset;    // its "["
    std::size_t end;       // where the line of its "]" ends
    std::string_view name; // the section it starts; empty when it ends the section
    bool cut;              // the parser cut its name short (a header-name-cut finding)
};

// What `check` sees in the text of one parse, in text order: its warnings,
// and its section headers. The notes on hidden records are left out: they
// follow from the records and the tree alone, and finding them costs far
// more memory than the parse.
struct text_reading {
    std::vector<finding> findings;
    std::vector<section_header> headers;
};

inline constexpr std::size_t none = std::string_view::npos;

// `text` in double quotes, cut short when long, for a message.
inline std::string quoted(std::string_view text) {
    constexpr std::size_t longest = 40;
    std::string result = "\"";
    if (text.size() <= longest)
        return result.append(text).append("\"");
    std::size_t cut = longest;
    // Cut before a UTF-8 character, not inside it.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return result.append(text.substr(0, cut)).append("...\"");
}

// A byte that ends a name, as a message names it.
inline std::string terminator_name(char byte) {
    if (is_blank(byte))
        return "a blank";
    if (byte == '"')
        return "a double quote";
    if (byte == '\'')
        return "an apostrophe";
    return detail::quoted(std::string_view(&byte, 1));
}

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// How the library itself reads a piece of the text that made no record of
// its own, given an ending that completes it into one. The piece is parsed
// after a line end, so that a byte order mark inside the text stays text.
struct piece_reading {
    bool made_record = false;
    std::size_t key_len = 0;
    std::size_t section_offset = 0; // from the piece's start
    std::size_t section_len = 0;    // 0: no section
};

inline piece_reading read_piece(std::string_view piece, std::string_view ending) {
    std::string text = "\n";
    text.append(piece).append(ending);
    tovik::context config;
    tovik::positions where;
    piece_reading reading;
    if (!config.parse(text, where) || where.empty())
        return reading;
    const tovik::record_source &source = where[0];
    reading.made_record = true;
    reading.key_len = source.key_len;
    reading.section_len = source.section_len;
    reading.section_offset = source.section_len ? source.section.offset - 1 : 0;
    return reading;
}

// Reads the text around the records: each record's key, "=" and value, and
// the lines between records, which can hold only comments, section headers
// and key lines that made no record.
class text_reader {
  public:
    text_reader(std::string_view text, std::int32_t end_state)
        : text_(text), lines_(text), end_state_(end_state) {}

    text_reading read(const tovik::positions &where) {
        std::size_t from = byte_order_mark_end(text_);
        for (const tovik::record_source &source : where) {
            read_between_records(from, source.key.offset);
            check_key(source.key.offset, source.key_len, equals_of(source), "");
            check_value(source);
            from = line_end(source.value_end);
        }
        read_between_records(from, text_.size());
        return std::move(reading_);
    }

  private:
    void add(std::size_t offset, const char *kind, std::string message, const char *hint) {
        reading_.findings.push_back({offset, severity::warning, kind, std::move(message), hint});
    }

    std::string line_of(std::size_t offset) { return std::to_string(lines_.at(offset).line); }

    std::size_t line_end(std::size_t at) const { return detail::line_end(text_, at); }
    std::size_t next_line(std::size_t at) const { return detail::next_line(text_, at); }

    std::size_t skip_inline_blanks(std::size_t at) const {
        while (at < text_.size() && is_inline_blank(text_[at]))
            ++at;
        return at;
    }

    std::string_view rest_of_line(std::size_t at) const {
        return trimmed(text_.substr(at, line_end(at) - at));
    }

    // Where text that the scanner passes over starts on the rest of the line
    // from `at`, or none. A comment there is how a line is meant to end.
    std::size_t ignored_text(std::size_t at) const {
        at = skip_inline_blanks(at);
        if (at == text_.size() || is_line_end(text_[at]) || starts_comment(text_[at]))
            return none;
        return at;
    }

    // The "=" that a value follows: only inline blanks stand between them.
    std::size_t equals_of(const tovik::record_source &source) const {
        std::size_t at = source.quoted ? source.value.offset - 1 : source.value.offset;
        while (at > 0 && is_inline_blank(text_[at - 1]))
            --at;
        return at - 1;
    }

    // One finding for the key: a key that takes a later "=" passes over the
    // rest of its line as well, so that one cause says it all. `outcome`
    // ends the message of a key that takes a later "=".
    void check_key(std::size_t key, std::size_t key_len, std::size_t equals, const char *outcome) {
        std::string_view name = text_.substr(key, key_len);
        std::size_t end = key + key_len;
        std::size_t key_line_end = line_end(key);
        if (key_line_end < equals) {
            check_later_equals(key, name, key_line_end, equals, outcome);
            return;
        }
        std::string_view passed = trimmed(text_.substr(end, equals - end));
        if (!passed.empty()) {
            add(key, "key-cut",
                "key " + detail::quoted(name) + " ends at " + terminator_name(text_[end]) +
                    " and " + detail::quoted(passed) +
                    " before \"=\" is passed over, so the line files under " + detail::quoted(name),
                "write the key as one word; a dotted key such as Name.de names a variant");
        }
    }

    void check_later_equals(std::size_t key, std::string_view name, std::size_t key_line_end,
                            std::size_t equals, const char *outcome) {
        std::string key_line = line_of(key);
        add(key, "key-takes-later-equals",
            "key " + detail::quoted(name) +
                " has no \"=\" on its line and takes the \"=\" on line " + line_of(equals) +
                "; the text in between is passed over" + outcome,
            "give the key an \"=\", or put a value that spans lines in double quotes");
        for (std::size_t at = next_line(key_line_end); at < equals; at = next_line(line_end(at))) {
            std::size_t first = skip_inline_blanks(at);
            if (first < equals && text_[first] == '[')
                add(first, "swallowed-header",
                    "section header " + detail::quoted(rest_of_line(first)) +
                        " is passed over by the key " + detail::quoted(name) + " on line " +
                        key_line + " and starts no section",
                    "give that key an \"=\"");
        }
    }

    void check_value(const tovik::record_source &source) {
        if (source.quoted) {
            std::size_t ignored = ignored_text(source.value_end + 1);
            if (ignored != none)
                add(ignored, "text-after-quote",
                    "text after the closing quote is ignored: " +
                        detail::quoted(rest_of_line(ignored)),
                    "put it inside the quotes, or after \";\" as a comment");
            return;
        }
        std::string_view value = text_.substr(source.value.offset, source.value_len);
        std::size_t ignored = ignored_text(source.value_end);
        if (!value.empty() && value.front() == '\'') {
            std::string message = "single quotes do not quote: the value is " +
                                  detail::quoted(value) + ", quotes included";
            if (ignored != none)
                message += ", and " + detail::quoted(rest_of_line(ignored)) + " is ignored";
            add(source.value.offset, "single-quoted-value", std::move(message),
                "use double quotes");
        } else if (ignored != none) {
            add(source.value.offset, "bare-value-cut",
                "the value ends at a blank: " + detail::quoted(value) + " is kept and " +
                    detail::quoted(rest_of_line(ignored)) + " is ignored",
                "quote the value");
        }
    }

    void read_between_records(std::size_t from, std::size_t to) {
        for (std::size_t at = skip_blanks(from, to); at < to; at = skip_blanks(at, to)) {
            if (starts_comment(text_[at]))
                at = line_end(at);
            else if (text_[at] == '[')
                at = read_header(at, to);
            else
                at = read_key_without_record(at, to);
        }
    }

    std::size_t skip_blanks(std::size_t at, std::size_t to) const {
        while (at < to && is_blank(text_[at]))
            ++at;
        return at;
    }

    // Returns where the header's line ends: the rest of the line of its "]"
    // is passed over.
    std::size_t read_header(std::size_t open, std::size_t to) {
        std::size_t close = text_.find(']', open);
        if (close == none || close >= to) {
            add(open, "unclosed-header",
                "section header " + detail::quoted(rest_of_line(open)) +
                    " has no \"]\" before the end of the input, which is all passed over",
                "close the header with \"]\" on its line");
            return to;
        }
        std::size_t end = line_end(close);
        piece_reading header = read_piece(text_.substr(open, end - open), "\n=x\n");
        std::size_t name = open + header.section_offset;
        std::size_t name_end = header.section_len ? name + header.section_len : open + 1;
        std::size_t cut = skip_inline_blanks(name_end);
        bool cut_name = text_[cut] != ']' && !is_line_end(text_[cut]);
        if (cut_name)
            add(open, "header-name-cut",
                "section name is cut at " + terminator_name(text_[cut]) +
                    (header.section_len
                         ? ": the section is " +
                               detail::quoted(text_.substr(name, header.section_len))
                         : std::string(": the name is empty, so the header ends the section")),
                "write the name without quotes, \"=\" or \"[\"; a dotted name nests, as in "
                "[remote.origin]");
        if (line_end(open) < close)
            add(open, "header-without-bracket",
                "section header has no \"]\" on its line; the text up to the \"]\" on line " +
                    line_of(close) + " is passed over",
                "close the header with \"]\" on its line");
        reading_.headers.push_back({open, end, text_.substr(name, header.section_len), cut_name});
        std::size_t ignored = ignored_text(close + 1);
        if (ignored != none)
            add(ignored, "text-after-header",
                "text after \"]\" is ignored: " + detail::quoted(rest_of_line(ignored)),
                "remove it, or write it after \";\" as a comment");
        return end;
    }

    // A key line between records: its "=" has no value after it, or there is
    // no "=" up to the end of the text, or its quoted value is never closed.
    std::size_t read_key_without_record(std::size_t key, std::size_t to) {
        std::size_t equals = text_.find('=', key);
        bool has_equals = equals != none && equals < to;
        std::size_t key_len =
            read_piece(text_.substr(key, (has_equals ? equals : to) - key), "=x\n").key_len;
        std::string name = detail::quoted(text_.substr(key, key_len));
        if (!has_equals) {
            add(key, "key-without-equals",
                "key " + name + " has no \"=\" before the end of the input and makes no record",
                "give the key an \"=\" and a value");
            return to;
        }
        std::size_t value = skip_inline_blanks(equals + 1);
        bool unclosed = value < to && text_[value] == '"' && end_state_ == TOVIK_STATE_QUOTED_VALUE;
        if (line_end(key) < equals) {
            check_later_equals(key, text_.substr(key, key_len), line_end(key), equals,
                               unclosed ? ", and its quoted value is not closed before the end "
                                          "of the input, so it makes no record"
                                        : ", and nothing follows that \"=\", so it makes no "
                                          "record");
            return unclosed ? to : line_end(value);
        }
        check_key(key, key_len, equals, "");
        if (unclosed) {
            add(value, "unclosed-quote",
                "the quoted value of " + name +
                    " is not closed before the end of the input and makes no record",
                "close the quote");
            return to;
        }
        add(key, "empty-value", "key " + name + " has nothing after \"=\" and makes no record",
            "write key = \"\" for an empty value");
        return line_end(value);
    }

    std::string_view text_;
    tovik::line_counter lines_;
    std::int32_t end_state_;
    text_reading reading_;
};

inline void sort_by_place(std::vector<finding> &found) {
    std::stable_sort(found.begin(), found.end(),
                     [](const finding &a, const finding &b) { return a.offset < b.offset; });
}

// One cause, one finding: a record hidden because its key was cut or took
// a later "=" is said by the warning at its key.
inline void drop_notes_of_warned_places(std::vector<finding> &found) {
    std::size_t kept = 0;
    for (std::size_t at = 0; at < found.size(); ++at) {
        bool warned_here = (kept > 0 && found[kept - 1].offset == found[at].offset &&
                            found[kept - 1].severity == severity::warning);
        if (found[at].severity == severity::note && warned_here)
            continue;
        if (kept != at)
            found[kept] = std::move(found[at]);
        ++kept;
    }
    found.erase(found.begin() + static_cast<std::ptrdiff_t>(kept), found.end());
}

// True for a finding about text that runs over more than one line: a key
// that takes a later "=", a header passed over or without its "]", a quote or
// header never closed. An edit cannot tell which of those lines its writer
// meant.
inline bool spans_lines(const finding &finding) {
    static const char *const kinds[] = {"key-takes-later-equals", "swallowed-header",
                                        "header-without-bracket", "unclosed-header",
                                        "unclosed-quote",         "key-without-equals"};
    return std::any_of(std::begin(kinds), std::end(kinds), [&finding](const char *kind) {
        return std::strcmp(kind, finding.kind) == 0;
    });
}

// `config` holds exactly the parse of `text` (at the root) that filled
// `where`.
inline text_reading read_text(std::string_view text, const tovik::context &config,
                              const tovik::positions &where) {
    text_reading reading = text_reader(text, config.raw()->state).read(where);
    sort_by_place(reading.findings);
    return reading;
}

// The records of a parse that its tree does not show. The tree itself says
// which node holds a value; the records that reach each node say which line
// put it there, since the tree keeps the first value of a path, or the last
// one with --replace.
//
// No lookup here hashes a name, and every walk down the tree is
// remembered: a crafted text can neither collide names in a hash table nor
// make each record walk a long chain again.

// Finds a node's child by name, as the tree builder files names: the first
// child of that name (a parse makes no two siblings of one name). Records
// mostly come in the order their nodes were made, so the sibling after the
// node found last under the same parent is tried first. A parent whose
// children are asked for out of that order gets a sorted list of them, made
// once, so that any order of names costs a binary search per segment.
class child_finder {
  public:
    explicit child_finder(const tovik::context &config) : roots_(&config.raw()->tree) {}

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
    using named = std::pair<std::string_view, tovik_tree_node *>;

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
        std::vector<named> &children = made.first->second;
        if (made.second) {
            const tovik_list *list = children_of(parent);
            for (tovik_list *link = list->next; link != list; link = link->next) {
                auto *child = reinterpret_cast<tovik_tree_node *>(link);
                children.emplace_back(tovik::node(child).name(), child);
            }
            // Stable, so that of equal names the first in sibling order stays first.
            std::stable_sort(children.begin(), children.end(),
                             [](const named &a, const named &b) { return a.first < b.first; });
        }
        auto found =
            std::lower_bound(children.begin(), children.end(), name,
                             [](const named &a, std::string_view b) { return a.first < b; });
        return found != children.end() && found->first == name ? tovik::node(found->second)
                                                               : tovik::node();
    }

    const tovik_list *roots_;
    std::vector<tovik::node> path_; // the nodes of the name asked for before
    std::map<const tovik_tree_node *, std::vector<named>> sorted_;
};

class hidden_records {
  public:
    hidden_records(const tovik::context &config, const tovik::positions &where, bool replace)
        : where_(where), children_(config), replace_(replace) {
        reached_.reserve(where.size());
        whole_.reserve(where.size());
        for (std::size_t at = 0; at < where.size(); ++at) {
            descent reached = makes_leaf(at) ? descend(name_at(at)) : descent{};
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

    void find(std::vector<finding> &found) {
        for (std::size_t at = 0; at < where_.size(); ++at) {
            const descent reached{reached_[at], whole_[at]};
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
    struct descent {
        tovik::node node;
        bool whole = false;
    };

    std::string_view name_at(std::size_t at) const { return where_[at].record.name(); }

    static bool has_segment(std::string_view name) {
        return name.find_first_not_of('.') != std::string_view::npos;
    }

    bool makes_leaf(std::size_t at) const {
        std::string_view name = name_at(at);
        return has_segment(name) && gives_value(name);
    }

    descent descend(std::string_view name) {
        descent reached;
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
        auto first = std::lower_bound(holders_.begin(), holders_.end(), holder_pair(raw, 0));
        if (first == holders_.end() || first->first != raw)
            return std::nullopt;
        if (!replace_)
            return first->second;
        auto past = std::upper_bound(first, holders_.end(), holder_pair(raw, where_.size()));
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

    std::string name_of(std::size_t record) const { return detail::quoted(name_at(record)); }

    void note(std::vector<finding> &found, std::size_t at, const std::string &why,
              const char *hint) const {
        found.push_back({where_[at].key.offset, severity::note, "hidden-record",
                         name_of(at) + " is not in the tree: " + why, hint});
    }

    void check_holder(std::vector<finding> &found, std::size_t at, tovik::node node) const {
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
    void note_node_without_value(std::vector<finding> &found, std::size_t at, tovik::node node) {
        std::optional<std::size_t> holding = first_value_below(node);
        std::string why = "the name is a node without value";
        if (holding)
            why += ", made for " + name_of(*holding) + " on line " + line_of(*holding);
        note(found, at, why, "give the value a name of its own");
    }

    // With --replace, a later value of a shorter name releases the nodes
    // below it; `deepest` is the node where the record's name stops.
    void note_replaced_above(std::vector<finding> &found, std::size_t at,
                             tovik::node deepest) const {
        std::optional<std::size_t> holding;
        if (deepest.value())
            holding = holder(deepest);
        std::string why = "a later record replaced a node above it";
        if (holding)
            why = name_of(*holding) + " on line " + line_of(*holding) + " replaced a node above it";
        note(found, at, why, "give the value a name of its own");
    }

    using holder_pair = std::pair<const tovik_tree_node *, std::size_t>;

    const tovik::positions &where_;
    child_finder children_;
    bool replace_;
    std::vector<tovik::node> reached_; // per record: its descent, in two
    std::vector<bool> whole_;          // vectors, the smaller for a million
    std::vector<holder_pair> holders_; // sorted
    std::map<const tovik_tree_node *, std::optional<std::size_t>> below_; // first_value_below
};

// The notes for the records of `where` that the tree of `config` does not
// show, appended to `found`.
inline void find_hidden_records(const tovik::context &config, const tovik::positions &where,
                                std::uint32_t flags, std::vector<finding> &found) {
    hidden_records(config, where, (flags & tovik::replace) != 0).find(found);
}

} // namespace detail

// The findings of `text`, warnings and notes, in text order, each with its
// line and column; where a warning stands, no note repeats its cause.
// `config` holds exactly the parse of `text` (with `flags`, at the root)
// that filled `where`.
inline std::vector<finding> find_findings(std::string_view text, const context &config,
                                          const positions &where, std::uint32_t flags) {
    std::vector<finding> found = detail::read_text(text, config, where).findings;
    detail::find_hidden_records(config, where, flags, found);
    detail::sort_by_place(found);
    detail::drop_notes_of_warned_places(found);
    line_counter lines(text);
    for (finding &each : found) {
        text_place place = lines.at(each.offset);
        each.line = place.line;
        each.column = place.column;
    }
    return found;
}

} // namespace tovik

#endif // TOVIK_FINDINGS_HPP
