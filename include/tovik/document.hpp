// tovik/document.hpp - a text and its reading kept together, and edits of
// the text that change nothing but what was asked.
//
// A document owns a copy of a text and its parse (context, record
// positions, what `check` sees). set, unset and unset_all work on the text
// alone: an edit is made only when, as this dialect reads the new text, it
// gives the name the new value (no value, for a removal) and every other
// node and record reads exactly as before, in the same order; and when the
// findings of the new text are those of the old one less those on the lines
// the edit replaced or removed (a finding that spans lines stops any edit
// of its lines). Otherwise the edit is refused with the place in the text
// that stops it, its kind and why, and the document stays as it was. Each
// edit parses the new text once, and that parse is the document's reading
// after it.
//
// Reading and writing files is the caller's. Like the findings, this part
// allocates; built without exceptions, running out of memory ends the
// program, and built with them it throws std::bad_alloc and leaves the
// document as it was.
#ifndef TOVIK_DOCUMENT_HPP
#define TOVIK_DOCUMENT_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tovik/context.hpp"
#include "tovik/findings.hpp"
#include "tovik/positions.hpp"
#include "tovik/text_rules.hpp"
#include "tovik/value_form.hpp"

namespace tovik {

enum class edit_outcome {
    edited,    // the document holds the new text (it may equal the old one)
    not_found, // nothing to remove: the tree shows no value for the name
    refused,   // the document is as it was, for the reason given
};

namespace detail::editing {

struct edit_request {
    std::string_view name;                 // a tree path, with the `under` path in front
    std::optional<std::string_view> value; // the value to set; none to remove
    std::string_view under;                // the path the text is read under, or empty
    bool replace = false;                  // a later value of a name wins
    bool all = false;                      // removal: every record of the name
};

using Text = std::string_view;
using Segments = std::vector<Text>;

// The parse of a text that an edit needs, when memory ran out: no decision
// is taken on a partial parse.
[[noreturn]] inline void out_of_memory() {
#if defined(__cpp_exceptions)
    throw std::bad_alloc();
#else
    std::abort();
#endif
}

inline std::string_view name_of_source(const record_source &source) noexcept {
    return source.record.name();
}

// Why an edit stops, at a byte of the old text.
struct Refusal {
    std::size_t offset = 0;
    const char *kind = nullptr;
    std::string message;
};

inline Refusal refusal(std::size_t offset, std::string message) {
    return {offset, nullptr, std::move(message)};
}

// A finding of `check` that stops the edit: where it is, its kind, and its
// message after what the edit would have done there.
inline Refusal refusal(const finding &finding, const std::string &why) {
    return {finding.offset, finding.kind, why + ": " + finding.message};
}

// A text parsed as `check` reads it: at the root, with the --replace flag,
// with its warnings and headers. The notes on records that the tree does
// not show are not needed: the records and the tree are compared whole.
// A name under --under is looked up below the root with that path taken off
// its front, since the tree below a fresh node of that path is the tree a
// parse at the root makes.
struct Reading {
    tovik::context config;
    tovik::positions where;
    text_reading seen;
};

inline void read(Reading &reading, Text text, std::uint32_t flags) {
    if (!reading.config.parse(text, reading.where, {}, flags))
        out_of_memory();
    reading.seen = read_text(text, reading.config, reading.where);
}

// `name` with the segments of `under` taken off its front, as the tree sees
// both (empty segments skipped), and without leading dots. Nothing when
// `name` does not begin with those segments.
inline std::optional<Text> below(Text name, Text under) {
    auto without_dots = [](Text path) {
        return path.substr(std::min(path.find_first_not_of('.'), path.size()));
    };
    std::optional<Text> rest = without_dots(name);
    for_each_segment(under, [&](Text segment) {
        bool starts = rest->substr(0, segment.size()) == segment &&
                      (rest->size() == segment.size() || (*rest)[segment.size()] == '.');
        if (!starts)
            rest.reset();
        else
            rest = without_dots(rest->substr(segment.size()));
        return starts;
    });
    return rest;
}

// Where the line holding `offset` begins; a byte order mark stays before it.
inline std::size_t line_start(Text text, std::size_t offset) {
    std::size_t start = offset;
    while (start > 0 && !is_line_end(text[start - 1]))
        --start;
    return start == 0 ? byte_order_mark_end(text) : start;
}

// Just past the line end at or after `offset`, or the end of the text when
// no line end follows.
inline std::size_t past_line_end(Text text, std::size_t offset) {
    return next_line(text, line_end(text, offset));
}

// The file's own line end: that of its first line, LF when it has none.
inline Text line_end_of(Text text) {
    std::size_t end = line_end(text, 0);
    if (end == text.size())
        return "\n";
    return text.substr(end, next_line(text, end) - end);
}

// Where the text that the dialect ignores after a value, from `from` on its
// line, ends: at a comment (a blank then ";" or "#"), which stays, or at the
// blanks before the line end.
inline std::size_t ignored_tail_end(Text text, std::size_t from) {
    std::size_t end = line_end(text, from);
    for (std::size_t at = from; at + 1 < end; ++at) {
        if (is_inline_blank(text[at]) && starts_comment(text[at + 1])) {
            while (at > from && is_inline_blank(text[at - 1]))
                --at;
            return at;
        }
    }
    while (end > from && is_inline_blank(text[end - 1]))
        --end;
    return end;
}

// True when `lines` make exactly one record, `name` = `value`. The lines end
// with a line end, and the scanner passes over the rest of a value's line,
// so the text that follows them reads as it did before them.
inline bool reads_back(Text lines, Text name, Text value) {
    tovik::context probe;
    if (!probe.parse(lines))
        out_of_memory();
    tovik::record_range records = probe.records();
    auto first = records.begin();
    return first != records.end() && std::next(first) == records.end() && first->name() == name &&
           first->value() == value;
}

// One stretch of the old text, [from, to), that becomes `bytes`. The lines
// [lines_from, lines_to) hold it: the lines the edit replaces or removes.
struct Piece {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string bytes;
    std::size_t lines_from = 0;
    std::size_t lines_to = 0;
};

// An edit: its pieces in text order, and what it does to the record list:
// the records at `dropped` (ascending) go, and `added` comes in before the
// record at `added_at`.
struct Change {
    std::vector<Piece> pieces;
    std::vector<std::size_t> dropped;
    std::optional<std::pair<Text, Text>> added;
    std::size_t added_at = 0;
    // A removal: the key of the first record at the target that it keeps,
    // which would take the place of the removed one.
    std::optional<std::size_t> successor;
};

inline std::string applied(Text text, const Change &change) {
    std::string result;
    std::size_t kept = 0;
    for (const Piece &piece : change.pieces) {
        result.append(text.substr(kept, piece.from - kept)).append(piece.bytes);
        kept = piece.to;
    }
    return result.append(text.substr(kept));
}

// Maps offsets of the old text to the new one and back, over the pieces.
class OffsetMap {
  public:
    explicit OffsetMap(const Change &change) : pieces_(change.pieces) {}

    // Where the old offset `at`, outside every piece, stands in the new text.
    std::size_t to_new(std::size_t at) const {
        std::ptrdiff_t shift = 0;
        for (const Piece &piece : pieces_)
            if (piece.to <= at)
                shift += delta(piece);
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift);
    }

    // The old offset of a byte of the new text: the start of the piece
    // whose new bytes hold it.
    std::size_t to_old(std::size_t at) const {
        std::ptrdiff_t shift = 0;
        for (const Piece &piece : pieces_) {
            std::size_t start =
                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(piece.from) + shift);
            if (at < start)
                break;
            if (at < start + piece.bytes.size())
                return piece.from;
            shift += delta(piece);
        }
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) - shift);
    }

    // The lines of the new text that stand where the piece's lines stood.
    std::pair<std::size_t, std::size_t> new_lines(std::size_t piece) const {
        std::ptrdiff_t shift = 0;
        for (std::size_t at = 0; at < piece; ++at)
            shift += delta(pieces_[at]);
        const Piece &p = pieces_[piece];
        auto moved = [shift](std::size_t offset) {
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
        };
        return {moved(p.lines_from), moved(p.lines_to) + p.bytes.size() - (p.to - p.from)};
    }

  private:
    static std::ptrdiff_t delta(const Piece &piece) {
        return static_cast<std::ptrdiff_t>(piece.bytes.size()) -
               static_cast<std::ptrdiff_t>(piece.to - piece.from);
    }

    const std::vector<Piece> &pieces_;
};

// The lines of a record: from its key's line to the end of its value's line.
// Nothing else can stand there, since a key is the first text of its line
// and the scanner ignores the rest of a value's line.
inline Piece record_lines(Text text, const tovik::record_source &source) {
    Piece piece;
    piece.lines_from = line_start(text, source.key.offset);
    piece.lines_to = past_line_end(text, source.value_end);
    return piece;
}

// The value of the record, with its quotes and the text the dialect ignored
// after it, gives way to the new value.
inline std::optional<Piece> replacement(Text text, const tovik::record_source &source, Text value) {
    std::optional<std::string> form = tovik::detail::written_value(value, source.quoted);
    if (!form)
        return std::nullopt;
    Piece piece = record_lines(text, source);
    piece.from = source.value.offset - (source.quoted ? 1 : 0);
    piece.to = ignored_tail_end(text, source.value_end + (source.quoted ? 1 : 0));
    piece.bytes = std::move(*form);
    return piece;
}

inline Piece removal(Text text, const tovik::record_source &source) {
    Piece piece = record_lines(text, source);
    piece.from = piece.lines_from;
    piece.to = piece.lines_to;
    return piece;
}

// True when a new record `name` can be written in `section`: outside any
// section (empty) a name without a dot, in a section a name that begins
// with the section's name and a dot.
inline bool takes(Text section, Text name) {
    if (section.empty())
        return name.find('.') == Text::npos;
    return name.size() > section.size() + 1 && name.compare(0, section.size(), section) == 0 &&
           name[section.size()] == '.';
}

// The stretch of text that a header's section covers: from the header to
// the next header. The text before the first header is the region of no
// header.
struct Region {
    std::size_t from = 0;
    std::size_t to = 0;
    const section_header *header = nullptr;
};

inline std::vector<Region> regions_of(Text text, const std::vector<section_header> &headers) {
    std::vector<Region> regions;
    std::size_t from = byte_order_mark_end(text);
    const section_header *header = nullptr;
    for (const section_header &next : headers) {
        regions.push_back({from, next.offset, header});
        from = next.offset;
        header = &next;
    }
    regions.push_back({from, text.size(), header});
    return regions;
}

inline Text section_of(const Region &region) {
    return region.header ? region.header->name : Text();
}

// The header in force at `offset`: the last one before it, or none.
inline const section_header *header_at(const std::vector<section_header> &headers,
                                       std::size_t offset) {
    auto after = std::upper_bound(
        headers.begin(), headers.end(), offset,
        [](std::size_t at, const section_header &header) { return at < header.offset; });
    return after == headers.begin() ? nullptr : &*std::prev(after);
}

inline const finding *finding_at(const std::vector<finding> &findings, std::size_t offset,
                                 Text kind) {
    for (const finding &finding : findings)
        if (finding.offset == offset && finding.kind == kind)
            return &finding;
    return nullptr;
}

// A header whose name the dialect cut reads as another section than its
// writer meant; no edit goes on below it.
inline std::optional<Refusal> cut_header_stops(const Reading &old, const section_header *header) {
    if (!header || !header->cut)
        return std::nullopt;
    const finding *finding = finding_at(old.seen.findings, header->offset, "header-name-cut");
    if (!finding)
        return refusal(header->offset, "the section header is cut short");
    return refusal(*finding, "the section is not the one its header names");
}

// findings that no edit of their lines can resolve: one that spans lines,
// since which of them the writer meant to be the record cannot be told, and
// a cut key, since its line is another key to its writer. (A value cut or
// misquoted is resolved by writing the value whole, or by removing it.)
inline std::optional<Refusal> finding_stops(const Reading &old, const Piece &piece) {
    for (const finding &finding : old.seen.findings) {
        if (finding.offset < piece.lines_from || finding.offset >= piece.lines_to)
            continue;
        if (spans_lines(finding))
            return refusal(finding, "the edit would rewrite lines the dialect reads as one");
        if (Text(finding.kind) == "key-cut")
            return refusal(finding, "the line is another key to its writer");
    }
    return std::nullopt;
}

// The first word of a line, as the scanner takes a key or, after "[", a
// section name: up to a name terminator. Nothing for a comment or an empty
// line; `header` tells which of the two the line begins.
struct FirstWord {
    std::size_t offset = 0;
    Text word;
    bool header = false;
};

inline std::optional<FirstWord> first_word(Text text, std::size_t start, std::size_t end) {
    while (start < end && is_inline_blank(text[start]))
        ++start;
    if (start == end || starts_comment(text[start]))
        return std::nullopt;
    FirstWord found{start, Text(), text[start] == '['};
    std::size_t word = start + (found.header ? 1 : 0);
    std::size_t word_end = word;
    while (word_end < end && !is_inline_blank(text[word_end]) &&
           Text("\"'=[]").find(text[word_end]) == Text::npos)
        ++word_end;
    found.word = text.substr(word, word_end - word);
    return found;
}

// Another reader takes every key line and header line as what it looks
// like, also one that made no record or started no section in this dialect
// (an empty value, a continuation line, text passed over). Refuses when a
// line of [from, to) outside quoted values begins with `word` as a header
// (`header`) or as a key: a second one would be a duplicate to that reader.
inline std::optional<Refusal> existing_line_stops(Text text, const Reading &old, std::size_t from,
                                                  std::size_t to, Text word, bool header) {
    const tovik::positions &where = old.where;
    std::size_t record = 0;
    for (std::size_t at = from; at < to; at = past_line_end(text, at)) {
        while (record < where.size() && where[record].value_end < at)
            ++record;
        bool inside_quotes =
            record < where.size() && where[record].quoted && where[record].value.offset <= at;
        std::optional<FirstWord> found = first_word(text, at, line_end(text, at));
        if (inside_quotes || !found || found->header != header || found->word != word)
            continue;
        const char *why =
            header ? "the section already has this header" : "the key already stands here";
        for (const finding &finding : old.seen.findings)
            if (finding.offset >= at && finding.offset < line_end(text, at))
                return refusal(finding, std::string(why) +
                                            ", which this dialect reads otherwise; a second one "
                                            "would be a duplicate");
        return refusal(found->offset, std::string(why) + "; a second one would be a duplicate");
    }
    return std::nullopt;
}

// True when a record is written key=value, without blanks around "=".
inline bool written_tight(Text text, const tovik::record_source &source) {
    std::size_t key_end = source.key.offset + source.key_len;
    std::size_t value = source.value.offset - (source.quoted ? 1 : 0);
    return key_end < text.size() && text[key_end] == '=' && value == key_end + 1;
}

// "=" as the section's records write it, else as the file's records do.
inline const char *equals_style(Text text, const tovik::positions &where, Text section) {
    bool any_in_section = false;
    bool all_tight_in_section = true;
    bool all_tight = true;
    for (const tovik::record_source &source : where) {
        bool tight = written_tight(text, source);
        all_tight = all_tight && tight;
        if (source.section_len == section.size() &&
            source.record.name().substr(0, section.size()) == section) {
            any_in_section = true;
            all_tight_in_section = all_tight_in_section && tight;
        }
    }
    bool tight = any_in_section ? all_tight_in_section : all_tight && !where.empty();
    return tight ? "=" : " = ";
}

// True when every header that follows other text has a blank line before it.
inline bool sections_apart(Text text, const std::vector<section_header> &headers) {
    bool any = false;
    for (const section_header &header : headers) {
        std::size_t start = line_start(text, header.offset);
        if (start <= byte_order_mark_end(text))
            continue;
        std::size_t end = line_end_before(text, start);
        std::size_t previous = line_start(text, end);
        for (std::size_t at = previous; at < end; ++at)
            if (!is_inline_blank(text[at]))
                return false;
        any = true;
    }
    return any;
}

// Where a new record goes: after the last record of the last header of the
// longest section name that takes `name` (right after that header when it
// holds no record), else a header of its own at the end.
struct Place {
    const Region *region = nullptr; // none: a new header at the end
    std::size_t at = 0;
    std::size_t record = 0;
    Text section;
};

inline Place place_for(Text text, const tovik::positions &where, const std::vector<Region> &regions,
                       Text name) {
    Place place;
    for (const Region &region : regions) {
        Text section = section_of(region);
        if (takes(section, name) && (!place.region || section.size() >= place.section.size())) {
            place.region = &region;
            place.section = section;
        }
    }
    if (!place.region) {
        place.section = name.substr(0, name.rfind('.'));
        place.at = text.size();
        place.record = where.size();
        return place;
    }
    const Region &region = *place.region;
    place.at = region.header ? past_line_end(text, region.header->end) : region.from;
    while (place.record < where.size() && where[place.record].key.offset < region.from)
        ++place.record;
    while (place.record < where.size() && where[place.record].key.offset < region.to)
        place.at = past_line_end(text, where[place.record++].value_end);
    return place;
}

inline std::string header_line(Text section, Text line_end) {
    return "[" + std::string(section) + "]" + std::string(line_end);
}

// The new lines for `name` = `value`, in the file's own line ends and style.
inline std::variant<Piece, Refusal> addition(Text text, const Reading &old, Text name, Text value) {
    const std::vector<section_header> &headers = old.seen.headers;
    std::vector<Region> regions = regions_of(text, headers);
    Place place = place_for(text, old.where, regions, name);
    std::optional<std::string> form = tovik::detail::written_value(value, false);
    if (!form)
        return refusal(place.at, tovik::detail::unwritable_value_reason);
    if (place.region)
        if (std::optional<Refusal> stop = cut_header_stops(old, place.region->header))
            return *stop;
    Text key = name.substr(place.section.empty() ? 0 : place.section.size() + 1);
    for (const Region &region : regions)
        if (place.region && section_of(region) == place.section)
            if (std::optional<Refusal> stop =
                    existing_line_stops(text, old, region.from, region.to, key, false))
                return *stop;
    if (!place.region)
        if (std::optional<Refusal> stop =
                existing_line_stops(text, old, 0, text.size(), place.section, true))
            return *stop;
    std::string line = std::string(key) + equals_style(text, old.where, place.section) + *form;
    std::string lines = place.section.empty() ? std::string() : header_line(place.section, "\n");
    if (!reads_back(lines + line + "\n", name, value))
        return refusal(place.at, "the name cannot be written as a key in this dialect");
    Text line_end = line_end_of(text);
    Piece piece;
    piece.from = piece.to = piece.lines_from = piece.lines_to = place.at;
    if (place.at > byte_order_mark_end(text) && !is_line_end(text[place.at - 1]))
        piece.bytes = line_end;
    if (!place.region) {
        if (sections_apart(text, headers) && !text.empty())
            piece.bytes += line_end;
        piece.bytes += header_line(place.section, line_end);
    }
    piece.bytes += line + std::string(line_end);
    return piece;
}

inline std::string joined(const Segments &segments) {
    std::string path;
    for (Text segment : segments)
        path.append(path.empty() ? "" : ".").append(segment);
    return path;
}

// Compares the tree of the new text with that of the old one: every node
// but those on the way to the target reads exactly as before, in the same
// order. On the way, a node may come or go only when it holds no value and
// nothing else below it; the target itself holds `expected` (none: no value).
class TreeComparison {
  public:
    TreeComparison(const Segments &target, std::optional<Text> expected)
        : target_(target), expected_(expected) {}

    // The path of the first node that differs, or nothing.
    std::optional<std::string> difference(const tovik::context &old_tree,
                                          const tovik::context &new_tree) {
        frames_.push_back({old_tree.roots(), new_tree.roots(), 0, true, Text()});
        while (!frames_.empty()) {
            if (!step())
                return path();
        }
        if (expected_ && !target_seen_)
            return joined(target_);
        return std::nullopt;
    }

  private:
    struct Frame {
        Frame(tovik::node_range old_range, tovik::node_range new_range, std::size_t at_depth,
              bool along, Text node_name)
            : old_at(old_range.begin()), old_end(old_range.end()), new_at(new_range.begin()),
              new_end(new_range.end()), depth(at_depth), on_way(along), name(node_name) {}
        tovik::node_range::iterator old_at, old_end, new_at, new_end;
        std::size_t depth;
        bool on_way;
        Text name;
        Text differing;
    };

    bool on_way(const Frame &frame, tovik::node_range::iterator at,
                tovik::node_range::iterator end) const {
        return frame.on_way && frame.depth < target_.size() && at != end &&
               at->name() == target_[frame.depth];
    }

    // One node pair, or one node that only one side has; false on a difference.
    bool step() {
        Frame &frame = frames_.back();
        bool old_left = frame.old_at != frame.old_end;
        bool new_left = frame.new_at != frame.new_end;
        if (!old_left && !new_left) {
            frames_.pop_back();
            return true;
        }
        bool old_on = on_way(frame, frame.old_at, frame.old_end);
        bool new_on = on_way(frame, frame.new_at, frame.new_end);
        if (old_on && !new_on)
            return one_side(frame, *frame.old_at++, true);
        if (new_on && !old_on)
            return one_side(frame, *frame.new_at++, false);
        if (!old_left || !new_left) {
            frame.differing = old_left ? frame.old_at->name() : frame.new_at->name();
            return false;
        }
        tovik::node old_node = *frame.old_at++;
        tovik::node new_node = *frame.new_at++;
        bool target = old_on && frame.depth + 1 == target_.size();
        target_seen_ = target_seen_ || target;
        frame.differing = new_node.name();
        if (old_node.name() != new_node.name() ||
            (target ? new_node.value() != expected_ : new_node.value() != old_node.value()))
            return false;
        frames_.emplace_back(old_node.children(), new_node.children(), frame.depth + 1,
                             old_on && !target, new_node.name());
        return true;
    }

    // A node on the way to the target that one side has and the other not:
    // the target, added or removed as asked, or a node without value made
    // only for the way to it.
    bool one_side(Frame &frame, tovik::node node, bool old_side) {
        frame.differing = node.name();
        bool target = frame.depth + 1 == target_.size();
        target_seen_ = target_seen_ || (target && !old_side);
        if (target)
            return node.children().empty() &&
                   (old_side ? !expected_ : expected_ && node.value() == expected_);
        if (node.value())
            return false;
        tovik::node_range none;
        frames_.emplace_back(old_side ? node.children() : none, old_side ? none : node.children(),
                             frame.depth + 1, true, node.name());
        return true;
    }

    std::string path() const {
        std::string path;
        for (std::size_t at = 1; at < frames_.size(); ++at)
            path.append(frames_[at].name).append(".");
        return path.append(frames_.back().differing);
    }

    const Segments &target_;
    std::optional<Text> expected_;
    std::vector<Frame> frames_;
    bool target_seen_ = false;
};

// True when a record of the new text is not the old record expected at its
// place, or when one is missing.
inline bool record_difference(const tovik::context &before, const tovik::context &after,
                              const Change &change) {
    tovik::record_range new_records = after.records();
    auto next = new_records.begin();
    auto expect = [&](Text name, Text value) {
        if (next == new_records.end() || next->name() != name || next->value() != value)
            return false;
        ++next;
        return true;
    };
    auto added_here = [&change](std::size_t index) {
        return change.added && change.added_at == index;
    };
    std::size_t index = 0;
    auto dropped = change.dropped.begin();
    for (tovik::record old_record : before.records()) {
        if (added_here(index) && !expect(change.added->first, change.added->second))
            return true;
        if (dropped != change.dropped.end() && *dropped == index)
            ++dropped;
        else if (!expect(old_record.name(), old_record.value()))
            return true;
        ++index;
    }
    if (added_here(index) && !expect(change.added->first, change.added->second))
        return true;
    return next != new_records.end();
}

// The findings of the new text must be those of the old text less those on
// the lines the edit replaced or removed: none new, none on those lines,
// none gone elsewhere. findings compare by place and kind: a message may
// name a line number that the edit moved.
inline std::optional<Refusal> finding_difference(const Reading &old, const Reading &now,
                                                 const Change &change) {
    OffsetMap map(change);
    using Lines = std::vector<std::pair<std::size_t, std::size_t>>;
    Lines old_lines, new_lines;
    for (std::size_t at = 0; at < change.pieces.size(); ++at) {
        old_lines.emplace_back(change.pieces[at].lines_from, change.pieces[at].lines_to);
        new_lines.push_back(map.new_lines(at));
    }
    auto within = [](const Lines &lines, std::size_t offset) {
        return std::any_of(lines.begin(), lines.end(), [offset](const auto &range) {
            return offset >= range.first && offset < range.second;
        });
    };
    // A finding of either text, at its place in the new text.
    using Placed = std::pair<std::size_t, const finding *>;
    auto by_place = [](const Placed &a, const Placed &b) {
        return a.first != b.first ? a.first < b.first : Text(a.second->kind) < b.second->kind;
    };
    std::vector<Placed> expected, found;
    for (const finding &finding : now.seen.findings) {
        if (within(new_lines, finding.offset))
            return Refusal{map.to_old(finding.offset), finding.kind,
                           "the new line would read otherwise than it looks: " + finding.message};
        found.emplace_back(finding.offset, &finding);
    }
    for (const finding &finding : old.seen.findings)
        if (!within(old_lines, finding.offset))
            expected.emplace_back(map.to_new(finding.offset), &finding);
    std::sort(expected.begin(), expected.end(), by_place);
    std::sort(found.begin(), found.end(), by_place);
    auto [gone, came] = std::mismatch(expected.begin(), expected.end(), found.begin(), found.end(),
                                      [&by_place](const Placed &a, const Placed &b) {
                                          return !by_place(a, b) && !by_place(b, a);
                                      });
    if (came != found.end() && (gone == expected.end() || by_place(*came, *gone)))
        return Refusal{map.to_old(came->first), came->second->kind,
                       "the edit would add a finding here: " + came->second->message};
    if (gone != expected.end())
        return refusal(*gone->second, "the edit would change how the dialect reads this place");
    return std::nullopt;
}

// The records of the old text that file at the target: every one for
// --all, else the one whose value the tree shows.
inline std::vector<std::size_t> holders(const Reading &old, const Segments &target,
                                        const edit_request &request) {
    std::vector<std::size_t> found;
    if (!request.all) {
        if (std::optional<std::size_t> shown =
                shown_record(old.where, name_of_source, target, request.replace))
            found.push_back(*shown);
        return found;
    }
    for (std::size_t at = 0; at < old.where.size(); ++at)
        if (files_at(old.where[at].record.name(), target))
            found.push_back(at);
    return found;
}

// Works out the change for `request`; a refusal or "nothing to remove"
// otherwise.
struct Plan {
    std::optional<Change> change;
    std::optional<Refusal> refused;
    bool not_found = false;
};

inline constexpr char no_value_node[] =
    "the name is a node without a value (a section, or a longer name "
    "filed there first), which no line of its own can give one";

// The key of the first record at the target that a removal keeps.
inline std::optional<std::size_t> successor(const Reading &old, const Segments &target,
                                            const std::vector<std::size_t> &dropped) {
    for (std::size_t at = 0; at < old.where.size(); ++at)
        if (files_at(old.where[at].record.name(), target) &&
            !std::binary_search(dropped.begin(), dropped.end(), at))
            return old.where[at].key.offset;
    return std::nullopt;
}

inline Plan plan_removal(Text text, const Reading &old, const Segments &target,
                         const std::vector<std::size_t> &records) {
    Plan plan;
    Change change;
    for (std::size_t record : records) {
        const tovik::record_source &source = old.where[record];
        if (std::optional<Refusal> stop =
                cut_header_stops(old, header_at(old.seen.headers, source.key.offset))) {
            plan.refused = stop;
            return plan;
        }
        change.pieces.push_back(removal(text, source));
        change.dropped.push_back(record);
    }
    change.successor = successor(old, target, change.dropped);
    plan.change = std::move(change);
    return plan;
}

inline Plan plan_replacement(Text text, const Reading &old, std::size_t record, Text value) {
    Plan plan;
    const tovik::record_source &source = old.where[record];
    if ((plan.refused = cut_header_stops(old, header_at(old.seen.headers, source.key.offset))))
        return plan;
    std::optional<Piece> piece = replacement(text, source, value);
    if (!piece) {
        plan.refused = refusal(source.value.offset, tovik::detail::unwritable_value_reason);
        return plan;
    }
    Change change;
    change.pieces.push_back(std::move(*piece));
    change.dropped.push_back(record);
    change.added = std::make_pair(source.record.name(), value);
    change.added_at = record;
    plan.change = std::move(change);
    return plan;
}

inline Plan plan_addition(Text text, const Reading &old, Text name, Text value) {
    Plan plan;
    std::variant<Piece, Refusal> made = addition(text, old, name, value);
    if (Refusal *stop = std::get_if<Refusal>(&made)) {
        plan.refused = std::move(*stop);
        return plan;
    }
    Change change;
    change.pieces.push_back(std::move(std::get<Piece>(made)));
    std::size_t at = change.pieces[0].from;
    while (change.added_at < old.where.size() && old.where[change.added_at].key.offset < at)
        ++change.added_at;
    change.added = std::make_pair(name, value);
    plan.change = std::move(change);
    return plan;
}

inline Plan plan_for(Text text, const Reading &old, std::optional<Text> name,
                     const Segments &target, const edit_request &request) {
    Plan plan;
    tovik::node node = name ? old.config.find(*name) : tovik::node();
    bool valueless = name && !name->empty() && node && !node.value();
    if (!request.value) {
        // --all removes every record of the path, also those that a node
        // without a value hides from `get`.
        std::vector<std::size_t> records;
        if (node.value() || (request.all && !target.empty()))
            records = holders(old, target, request);
        plan.not_found = records.empty();
        return plan.not_found ? plan : plan_removal(text, old, target, records);
    }
    if (node.value())
        return plan_replacement(text, old, holders(old, target, request).back(), *request.value);
    if (valueless || (!name && below(request.under, request.name))) {
        plan.refused = refusal(0, no_value_node);
        return plan;
    }
    if (!name || name->empty()) {
        plan.refused =
            refusal(0, name ? "the name holds no key" : "the name is not below the --under path");
        return plan;
    }
    return plan_addition(text, old, *name, *request.value);
}

// The new text's tree and records against the old ones: the first rule.
inline std::optional<Refusal> tree_or_record_difference(const tovik::context &old,
                                                        const tovik::context &now,
                                                        const Change &change,
                                                        const Segments &target,
                                                        const edit_request &request) {
    std::size_t place = change.pieces.front().from;
    if (std::optional<std::string> path =
            TreeComparison(target, request.value).difference(old, now)) {
        if (*path != joined(target))
            return refusal(place, "the new text would change what the tree holds at " +
                                      detail::quoted(*path));
        if (request.value)
            return refusal(place, "the new text would not give this value for the name");
        return refusal(change.successor.value_or(place),
                       "another record of the name would take its place");
    }
    if (record_difference(old, now, change))
        return refusal(place, "the new text would change the records");
    return std::nullopt;
}

// Checks the change against the rule and makes the new text in `new_text`,
// read into `now`: the one parse of the new text serves the comparison of
// trees and records and the findings alike.
inline std::optional<Refusal> checked(Text text, const Reading &old, const Change &change,
                                      const Segments &target, const edit_request &request,
                                      std::string &new_text, Reading &now) {
    for (const Piece &piece : change.pieces)
        if (std::optional<Refusal> stop = finding_stops(old, piece))
            return stop;
    new_text = applied(text, change);
    read(now, new_text, request.replace ? tovik::replace : 0);
    if (std::optional<Refusal> stop =
            tree_or_record_difference(old.config, now.config, change, target, request))
        return stop;
    return finding_difference(old, now, change);
}

// What an edit came to: edited (the new text and its reading are where the
// caller asked), nothing to remove, or refused for `refused`.
struct Outcome {
    edit_outcome outcome = edit_outcome::refused;
    Refusal refused;
};

// Works out `request` on `text`, which `old` reads with the request's
// --replace choice. `new_text` must not move while `now` is alive: the
// reading of the new text keeps views of it.
inline Outcome edit(Text text, const Reading &old, const edit_request &request,
                    std::string &new_text, Reading &now) {
    std::optional<Text> name = below(request.name, request.under);
    Segments target = segments_of(name.value_or(Text()));
    Plan plan = plan_for(text, old, name, target, request);
    Outcome made;
    if (plan.not_found) {
        made.outcome = edit_outcome::not_found;
    } else if (!plan.change) {
        made.refused = std::move(*plan.refused);
    } else if (std::optional<Refusal> stop =
                   checked(text, old, *plan.change, target, request, new_text, now)) {
        made.refused = std::move(*stop);
    } else {
        made.outcome = edit_outcome::edited;
    }
    return made;
}

} // namespace detail::editing

// What an edit came to. Tests true when the edit was made. A refusal names
// the place in the text before the edit that stops it, the kind of the
// finding there (null when none applies) and why.
struct edit_result {
    edit_outcome outcome = edit_outcome::refused;
    text_place place;
    const char *kind = nullptr;
    std::string message;

    explicit operator bool() const noexcept { return outcome == edit_outcome::edited; }
};

// How a document reads its text: `replace`, a later value of a name wins
// over an earlier one (tovik::replace); `under`, the names given to the
// edits begin with this path, which the text's own names leave out. The
// reading itself is always of the text as it stands, at the root.
struct document_options {
    bool replace = false;
    std::string under;
};

// Not copyable; movable (the text and its reading move together).
class document {
  public:
    // An empty text: set builds a file from nothing, each name under a
    // section header of its own path ("[net]" then "port = 80").
    explicit document(document_options options = {})
        : document(std::string_view(), std::move(options)) {}

    explicit document(std::string_view text, document_options options = {})
        : options_(std::move(options)), text_(std::make_unique<std::string>(text)) {
        detail::editing::read(reading_, *text_, flags());
    }

    // The current bytes, for the caller to save.
    std::string_view text() const noexcept { return *text_; }

    // The parse of text(): records, tree, lookups; an index may be built
    // over it. It changes with each edit made.
    const tovik::context &context() const noexcept { return reading_.config; }
    // Where each record of context() stands in text(), in record order.
    const tovik::positions &positions() const noexcept { return reading_.where; }

    record_range records() const noexcept { return reading_.config.records(); }
    node_range roots() const noexcept { return reading_.config.roots(); }
    node find(std::string_view path) const noexcept { return reading_.config.find(path); }
    record find_record(std::string_view name) const noexcept {
        return reading_.config.find_record(name);
    }

    // Where the value that the tree shows for `path` was written: the source
    // of the record that gave it, or null when the tree shows no value there.
    // With its key's or value's line and column, a program names the place
    // of a value that does not convert ("app.ini:12:8: ...").
    const record_source *source_of(std::string_view path) const {
        if (!find(path).value())
            return nullptr;
        std::optional<std::size_t> shown =
            detail::shown_record(reading_.where, detail::editing::name_of_source,
                                 detail::segments_of(path), options_.replace);
        return shown ? &reading_.where[*shown] : nullptr;
    }

    // What `check` reports about text(): warnings and notes in text order.
    std::vector<finding> findings() const {
        return find_findings(*text_, reading_.config, reading_.where, flags());
    }

    // Gives `name` the value `value`: the record whose value the tree shows
    // is rewritten, or a new line is added in the section that takes the
    // name (a new section at the end when none does).
    edit_result set(std::string_view name, std::string_view value) {
        return apply(name, value, false);
    }
    // Removes the record whose value the tree shows for `name`.
    edit_result unset(std::string_view name) { return apply(name, std::nullopt, false); }
    // Removes every record of `name`.
    edit_result unset_all(std::string_view name) { return apply(name, std::nullopt, true); }

  private:
    std::uint32_t flags() const noexcept { return options_.replace ? replace : 0; }

    edit_result apply(std::string_view name, std::optional<std::string_view> value, bool all) {
        detail::editing::edit_request request;
        request.name = name;
        request.value = value;
        request.under = options_.under;
        request.replace = options_.replace;
        request.all = all;
        auto next = std::make_unique<std::string>();
        detail::editing::Reading now;
        detail::editing::Outcome made =
            detail::editing::edit(*text_, reading_, request, *next, now);
        edit_result result;
        result.outcome = made.outcome;
        if (made.outcome == edit_outcome::edited) {
            text_ = std::move(next);
            reading_ = std::move(now);
        } else if (made.outcome == edit_outcome::refused) {
            result.place = line_counter(*text_).at(made.refused.offset);
            result.kind = made.refused.kind;
            result.message = std::move(made.refused.message);
        }
        return result;
    }

    document_options options_;
    std::unique_ptr<std::string> text_; // where it stays while reading_ views it
    detail::editing::Reading reading_;
};

} // namespace tovik

#endif // TOVIK_DOCUMENT_HPP
