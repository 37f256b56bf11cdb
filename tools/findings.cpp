/*
 * Turns the parser's record positions into warnings about text that the scanner reads differently
 * from how it looks: keys cut short or reaching to a later "=", values cut at a blank or written
 * in apostrophes, headers that are unclosed, cut or swallowed, and key lines that make no record.
 * Reader walks the text once, in record order, checking each record's key and value. In the gaps
 * between records it checks comments, headers and leftover key lines, and it collects both
 * findings and the headers it saw. Where the library's own reading of a gap is needed, read_piece
 * parses that piece again with an ending that completes it into a record. find_findings then adds
 * the hidden-record findings, sorts everything by offset and drops the notes that share a place
 * with a warning.
 */
#include "findings.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "text_lines.hpp"

namespace daduzozi_cli {
namespace {

// Marks "no place"; it equals npos, so results of std::string_view::find compare against it
// directly.
constexpr std::size_t none = std::string_view::npos;

// Inline blanks and line-end bytes alike, used wherever white space is skipped or trimmed across
// lines.
bool is_blank(char byte) { return is_inline_blank(byte) || is_line_end(byte); }

// A byte that ends a name, as a message names it.
std::string terminator_name(char byte) {
    if (is_blank(byte))
        return "a blank";
    if (byte == '"')
        return "a double quote";
    if (byte == '\'')
        return "an apostrophe";
    // Any other byte is shown in double quotes, so "=" appears as "=" with its quotes in the
    // message.
    return quoted(std::string_view(&byte, 1));
}

// Strips blanks, line ends included, from both ends; an empty or all-blank view comes back empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// How the library itself reads a piece of the text that made no record of
// its own, given an ending that completes it into one. The piece is parsed
// after a line end, so that a byte order mark inside the text stays text.
struct PieceReading {
    bool made_record = false;
    std::size_t key_len = 0;
    std::size_t section_offset = 0; // from the piece's start
    std::size_t section_len = 0;    // 0: no section
};

PieceReading read_piece(std::string_view piece, std::string_view ending) {
    // The leading line end is why section_offset below is one less than the parsed offset.
    std::string text = "\n";
    text.append(piece).append(ending);
    tovik::context config;
    tovik::positions where;
    PieceReading reading;
    // A failed parse, or one that yields no record, leaves made_record false and every length 0,
    // so callers see zero lengths.
    if (!config.parse(text, where) || where.empty())
        return reading;
    const tovik::record_source &source = where[0];
    reading.made_record = true;
    reading.key_len = source.key_len;
    reading.section_len = source.section_len;
    // Parsed offsets count the prepended line end, so 1 is taken off: a section at parse offset 2
    // starts at piece offset 1.
    reading.section_offset = source.section_len ? source.section.offset - 1 : 0;
    return reading;
}

// Reads the text around the records: each record's key, "=" and value, and
// the lines between records, which can hold only comments, section headers
// and key lines that made no record.
class Reader {
  public:
    // end_state is the parser's state at the end of the whole text; it tells an unclosed quoted
    // value apart from a key whose "=" has nothing after it.
    Reader(std::string_view text, std::int32_t end_state)
        : text_(text), lines_(text), end_state_(end_state) {}

    // Expects `where` in text order. The gap before each record is read first, then the record
    // itself. `from` then jumps to the end of the value's line, because check_value has already
    // judged the rest of that line. The collected reading is moved out at the end.
    TextReading read(const tovik::positions &where) {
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
    // Every finding the Reader makes is a warning, placed at the offset its message points to.
    void add(std::size_t offset, const char *kind, std::string message, const char *hint) {
        reading_.findings.push_back({offset, Severity::warning, kind, std::move(message), hint});
    }

    std::string line_of(std::size_t offset) { return std::to_string(lines_.at(offset).line); }

    std::size_t line_end(std::size_t at) const { return daduzozi_cli::line_end(text_, at); }
    std::size_t next_line(std::size_t at) const { return daduzozi_cli::next_line(text_, at); }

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
        // A line end, the end of the text or a comment sign here means nothing is ignored.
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
        // An "=" beyond the key's own line means the key reached over line ends; that case is
        // reported alone and the key-cut check is skipped.
        if (key_line_end < equals) {
            check_later_equals(key, name, key_line_end, equals, outcome);
            return;
        }
        // Whatever stands between the end of the key, as the scanner took it, and the "=" was
        // dropped from the key, as with "b" in "a b = 1".
        std::string_view passed = trimmed(text_.substr(end, equals - end));
        if (!passed.empty()) {
            add(key, "key-cut",
                "key " + quoted(name) + " ends at " + terminator_name(text_[end]) + " and " +
                    quoted(passed) + " before \"=\" is passed over, so the line files under " +
                    quoted(name),
                "write the key as one word; a dotted key such as Name.de names a variant");
        }
    }

    void check_later_equals(std::size_t key, std::string_view name, std::size_t key_line_end,
                            std::size_t equals, const char *outcome) {
        std::string key_line = line_of(key);
        add(key, "key-takes-later-equals",
            "key " + quoted(name) + " has no \"=\" on its line and takes the \"=\" on line " +
                line_of(equals) + "; the text in between is passed over" + outcome,
            "give the key an \"=\", or put a value that spans lines in double quotes");
        // Visits the start of each line after the key's line, up to the "=". A line whose first
        // non-blank byte is "[" before the "=" looks like a header but lies in the passed-over
        // text.
        for (std::size_t at = next_line(key_line_end); at < equals; at = next_line(line_end(at))) {
            std::size_t first = skip_inline_blanks(at);
            if (first < equals && text_[first] == '[')
                add(first, "swallowed-header",
                    "section header " + quoted(rest_of_line(first)) +
                        " is passed over by the key " + quoted(name) + " on line " + key_line +
                        " and starts no section",
                    "give that key an \"=\"");
        }
    }

    void check_value(const tovik::record_source &source) {
        if (source.quoted) {
            // value_end + 1 steps past the closing quote, so only text after it counts.
            std::size_t ignored = ignored_text(source.value_end + 1);
            if (ignored != none)
                add(ignored, "text-after-quote",
                    "text after the closing quote is ignored: " + quoted(rest_of_line(ignored)),
                    "put it inside the quotes, or after \";\" as a comment");
            return;
        }
        std::string_view value = text_.substr(source.value.offset, source.value_len);
        std::size_t ignored = ignored_text(source.value_end);
        // A bare value that begins with an apostrophe keeps its apostrophes. Any text left on the
        // line is folded into the same finding rather than a second one.
        if (!value.empty() && value.front() == '\'') {
            std::string message =
                "single quotes do not quote: the value is " + quoted(value) + ", quotes included";
            if (ignored != none)
                message += ", and " + quoted(rest_of_line(ignored)) + " is ignored";
            add(source.value.offset, "single-quoted-value", std::move(message),
                "use double quotes");
        } else if (ignored != none) {
            add(source.value.offset, "bare-value-cut",
                "the value ends at a blank: " + quoted(value) + " is kept and " +
                    quoted(rest_of_line(ignored)) + " is ignored",
                "quote the value");
        }
    }

    void read_between_records(std::size_t from, std::size_t to) {
        // Only comments, headers and key lines that made no record can stand between records; each
        // branch returns the offset where scanning resumes.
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
        // The "]" is searched for beyond the header's line, a case that header-without-bracket
        // then reports. One at or past `to` lies in the next record's text and does not count.
        std::size_t close = text_.find(']', open);
        if (close == none || close >= to) {
            add(open, "unclosed-header",
                "section header " + quoted(rest_of_line(open)) +
                    " has no \"]\" before the end of the input, which is all passed over",
                "close the header with \"]\" on its line");
            // Everything up to `to` is taken as passed over, so the caller resumes there.
            return to;
        }
        std::size_t end = line_end(close);
        // The ending puts a record under the header, so the library's parse reports where it
        // placed the section name and how long it is.
        PieceReading header = read_piece(text_.substr(open, end - open), "\n=x\n");
        std::size_t name = open + header.section_offset;
        // With no section name the check starts just after "[". For "[=]" the check meets "=" and
        // reports an empty name that ends the section; for "[ ]" it skips the blank, meets "]" and
        // reports nothing.
        std::size_t name_end = header.section_len ? name + header.section_len : open + 1;
        std::size_t cut = skip_inline_blanks(name_end);
        bool cut_name = text_[cut] != ']' && !is_line_end(text_[cut]);
        if (cut_name)
            add(open, "header-name-cut",
                "section name is cut at " + terminator_name(text_[cut]) +
                    (header.section_len
                         ? ": the section is " + quoted(text_.substr(name, header.section_len))
                         : std::string(": the name is empty, so the header ends the section")),
                "write the name without quotes, \"=\" or \"[\"; a dotted name nests, as in "
                "[remote.origin]");
        if (line_end(open) < close)
            add(open, "header-without-bracket",
                "section header has no \"]\" on its line; the text up to the \"]\" on line " +
                    line_of(close) + " is passed over",
                "close the header with \"]\" on its line");
        // Each header seen is kept with its span to the line end and whether its name was cut,
        // whether or not a finding was made.
        reading_.headers.push_back({open, end, text_.substr(name, header.section_len), cut_name});
        std::size_t ignored = ignored_text(close + 1);
        if (ignored != none)
            add(ignored, "text-after-header",
                "text after \"]\" is ignored: " + quoted(rest_of_line(ignored)),
                "remove it, or write it after \";\" as a comment");
        return end;
    }

    // A key line between records: its "=" has no value after it, or there is
    // no "=" up to the end of the text, or its quoted value is never closed.
    std::size_t read_key_without_record(std::size_t key, std::size_t to) {
        // Finds the first "=" from the key on, possibly lines later. One at or past `to` is not
        // this key's.
        std::size_t equals = text_.find('=', key);
        bool has_equals = equals != none && equals < to;
        // Adding "=x" and a line end makes the piece a full record, so the parse gives the key
        // length; if it still makes none, the length is 0 and the message shows an empty name.
        std::size_t key_len =
            read_piece(text_.substr(key, (has_equals ? equals : to) - key), "=x\n").key_len;
        std::string name = quoted(text_.substr(key, key_len));
        if (!has_equals) {
            add(key, "key-without-equals",
                "key " + name + " has no \"=\" before the end of the input and makes no record",
                "give the key an \"=\" and a value");
            return to;
        }
        std::size_t value = skip_inline_blanks(equals + 1);
        // A quote after "=" counts as unclosed only when the whole parse ended inside a quoted
        // value; otherwise the key is reported as having an empty value.
        bool unclosed = value < to && text_[value] == '"' && end_state_ == TOVIK_STATE_QUOTED_VALUE;
        if (line_end(key) < equals) {
            check_later_equals(key, text_.substr(key, key_len), line_end(key), equals,
                               unclosed ? ", and its quoted value is not closed before the end "
                                          "of the input, so it makes no record"
                                        : ", and nothing follows that \"=\", so it makes no "
                                          "record");
            // An unclosed quote runs to the end of the gap; otherwise scanning resumes at the end
            // of the line holding the value position.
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
    // Turns a byte offset into the line number used in messages.
    tovik::line_counter lines_;
    std::int32_t end_state_;
    // Findings and headers accumulate here until read moves them out.
    TextReading reading_;
};

} // namespace

// Wraps text in double quotes for messages; text over 40 bytes is cut and marked with "...". For
// 50 bytes where byte 40 continues a two-byte character begun at 39, cut steps back to 39, so 39
// bytes and the dots are kept.
std::string quoted(std::string_view text) {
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

namespace {

// The sort is stable, so findings at one offset keep the order they were added in;
// drop_notes_of_warned_places depends on that order.
void sort_by_place(std::vector<Finding> &found) {
    std::stable_sort(found.begin(), found.end(),
                     [](const Finding &a, const Finding &b) { return a.offset < b.offset; });
}

// One cause, one finding: a record hidden because its key was cut or took
// a later "=" is said by the warning at its key.
void drop_notes_of_warned_places(std::vector<Finding> &found) {
    // Compacts in place: `kept` counts the findings retained so far. A note is dropped when the
    // last retained finding is a warning at the same offset, so a note placed ahead of the warning
    // at its offset survives.
    std::size_t kept = 0;
    for (std::size_t at = 0; at < found.size(); ++at) {
        bool warned_here = (kept > 0 && found[kept - 1].offset == found[at].offset &&
                            found[kept - 1].severity == Severity::warning);
        if (found[at].severity == Severity::note && warned_here)
            continue;
        if (kept != at)
            found[kept] = std::move(found[at]);
        ++kept;
    }
    found.erase(found.begin() + static_cast<std::ptrdiff_t>(kept), found.end());
}

} // namespace

// True for the kinds whose finding covers text over more than one line. Kinds are compared by the
// contents of the string, not by pointer.
bool spans_lines(const Finding &finding) {
    static const char *const kinds[] = {"key-takes-later-equals", "swallowed-header",
                                        "header-without-bracket", "unclosed-header",
                                        "unclosed-quote",         "key-without-equals"};
    return std::any_of(std::begin(kinds), std::end(kinds), [&finding](const char *kind) {
        return std::strcmp(kind, finding.kind) == 0;
    });
}

TextReading read_text(std::string_view text, const tovik::context &config,
                      const tovik::positions &where) {
    // The parser's final state goes to the Reader so it can tell an unclosed quote from an empty
    // value.
    TextReading reading = Reader(text, config.raw()->state).read(where);
    sort_by_place(reading.findings);
    return reading;
}

std::vector<Finding> find_findings(std::string_view text, const tovik::context &config,
                                   const tovik::positions &where, std::uint32_t flags) {
    // Findings are sorted before notes are dropped, because the drop only compares neighbours in
    // offset order.
    std::vector<Finding> found = read_text(text, config, where).findings;
    find_hidden_records(config, where, flags, found);
    sort_by_place(found);
    drop_notes_of_warned_places(found);
    return found;
}

} // namespace daduzozi_cli
