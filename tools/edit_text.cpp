#include "edit_text.hpp"

#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "text_lines.hpp"
#include "tovik.hpp"

namespace daduzozi_cli {
namespace {

using Text = std::string_view;

const char unwritable_value[] =
    "the value cannot be written in this dialect: quoted it would end early, bare it would be cut";

// A text parsed as `get` parses it: under the --under path, with the
// --replace flag, keeping where each record came from.
struct Reading {
    tovik::context config;
    tovik::positions where;
    tovik::node under;
};

void parse_or_throw(tovik::context &config, Text text, tovik::positions &where, tovik::node under,
                    std::uint32_t flags) {
    if (!config.parse(text, where, under, flags))
        throw std::bad_alloc();
}

void read_as_get(Reading &reading, Text text, const EditRequest &request) {
    std::optional<tovik::node> under = reading.config.find_or_add({}, request.under);
    if (!under)
        throw std::bad_alloc();
    reading.under = *under;
    parse_or_throw(reading.config, text, reading.where, *under,
                   request.replace ? tovik::replace : 0);
}

// Where the line holding `offset` begins; a byte order mark stays before it.
std::size_t line_start(Text text, std::size_t offset) {
    std::size_t start = offset;
    while (start > 0 && !is_line_end(text[start - 1]))
        --start;
    return start == 0 ? byte_order_mark_end(text) : start;
}

// Just past the line end at or after `offset`, or the end of the text when
// no line end follows.
std::size_t past_line_end(Text text, std::size_t offset) {
    return next_line(text, line_end(text, offset));
}

// The file's own line end: that of its first line, LF when it has none.
Text line_end_of(Text text) {
    std::size_t end = line_end(text, 0);
    if (end == text.size())
        return "\n";
    return text.substr(end, next_line(text, end) - end);
}

// True when `lines` make exactly one record, `name` = `value`. The lines end
// with a line end, and the scanner passes over the rest of a value's line,
// so the text that follows them reads as it did before them.
bool reads_back(Text lines, Text name, Text value) {
    tovik::context probe;
    if (!probe.parse(lines))
        throw std::bad_alloc();
    tovik::record_range records = probe.records();
    auto first = records.begin();
    return first != records.end() && std::next(first) == records.end() && first->name() == name &&
           first->value() == value;
}

std::string quoted(Text value) { return '"' + std::string(value) + '"'; }

// How `value` is written so that the scanner reads it back whole: bare when
// it can be and quoted otherwise, or the other way round for a value that
// stood in quotes. Nothing when neither form reads back as `value`.
std::optional<std::string> written_value(Text value, bool quoted_first) {
    std::string forms[] = {std::string(value), quoted(value)};
    if (quoted_first)
        std::swap(forms[0], forms[1]);
    for (const std::string &form : forms)
        if (reads_back("k = " + form + "\n", "k", value))
            return form;
    return std::nullopt;
}

// One edit: the bytes [from, to) become `bytes`; in the record list the
// record at `record` is dropped (`drops`), and `adds` (name, value) comes in
// at that place.
struct Change {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string bytes;
    std::size_t record = 0;
    bool drops = false;
    std::optional<std::pair<Text, Text>> adds;
};

std::string applied(Text text, const Change &change) {
    std::string result(text.substr(0, change.from));
    result += change.bytes;
    result += text.substr(change.to);
    return result;
}

using Records = std::vector<std::pair<Text, Text>>;

Records records_of(const tovik::context &config) {
    Records records;
    for (tovik::record r : config.records())
        records.emplace_back(r.name(), r.value());
    return records;
}

Records expected_records(const tovik::context &before, const Change &change) {
    Records records = records_of(before);
    auto at = records.begin() + static_cast<std::ptrdiff_t>(change.record);
    if (change.drops)
        at = records.erase(at);
    if (change.adds)
        records.insert(at, *change.adds);
    return records;
}

// The record whose value the tree shows at `target`: of the records filed
// there, the first one, or with --replace the last one.
std::optional<std::size_t> holder_of(const Reading &reading, tovik::node target, bool replace) {
    tovik::index lookup(reading.config);
    std::optional<std::size_t> holder;
    for (std::size_t at = 0; at < reading.where.size(); ++at) {
        if (lookup.find(reading.under, reading.where[at].record.name()) != target)
            continue;
        holder = at;
        if (!replace)
            break;
    }
    return holder;
}

// The record's value bytes, with its quotes when it had them, give way to
// the new value.
std::optional<Change> replacement(const tovik::positions &where, std::size_t record, Text value) {
    const tovik::record_source &source = where[record];
    std::optional<std::string> form = written_value(value, source.quoted);
    if (!form)
        return std::nullopt;
    Change change;
    change.record = record;
    change.from = source.value.offset - (source.quoted ? 1 : 0);
    change.to = source.value_end + (source.quoted ? 1 : 0);
    change.bytes = std::move(*form);
    change.drops = true;
    change.adds = std::make_pair(source.record.name(), value);
    return change;
}

// The record's lines go whole: from the start of its key's line to the end
// of its value's line. Nothing else can stand there, since a key is the
// first text of its line and the scanner ignores the rest of a value's line.
Change removal(Text text, const tovik::positions &where, std::size_t record) {
    const tovik::record_source &source = where[record];
    Change change;
    change.record = record;
    change.from = line_start(text, source.key.offset);
    change.to = past_line_end(text, source.value_end);
    change.drops = true;
    return change;
}

// `name` with the segments of `under` taken off its front, as the tree sees
// both (empty segments skipped), and without leading dots. Nothing when
// `name` does not begin with those segments.
std::optional<Text> below(Text name, Text under) {
    auto skip_dots = [](Text &path) {
        path.remove_prefix(std::min(path.find_first_not_of('.'), path.size()));
    };
    for (skip_dots(under); !under.empty(); skip_dots(under)) {
        Text segment = under.substr(0, under.find('.'));
        skip_dots(name);
        if (name.substr(0, segment.size()) != segment ||
            (name.size() > segment.size() && name[segment.size()] != '.'))
            return std::nullopt;
        name.remove_prefix(segment.size());
        under.remove_prefix(segment.size());
    }
    skip_dots(name);
    return name;
}

// Where a new record goes, and the section it is written under.
struct Place {
    std::size_t at = 0;     // byte offset of the new lines
    std::size_t record = 0; // its place in the record list
    Text section;           // empty for none
    bool new_header = false;
};

// True when a new record `name` can be written in `section`: outside any
// section (empty) a name without a dot, in a section a name that begins
// with the section's name and a dot.
bool takes(Text section, Text name) {
    if (section.empty())
        return name.find('.') == Text::npos;
    return name.size() > section.size() + 1 && name.compare(0, section.size(), section) == 0 &&
           name[section.size()] == '.';
}

// After the last record of the longest section that takes `name`. A name
// without a dot and no record outside a section goes to the top; a dotted
// name that no section takes gets a header of its own at the end.
Place place_for(Text text, const tovik::positions &where, Text name) {
    std::optional<std::size_t> last;
    Text section;
    for (std::size_t at = 0; at < where.size(); ++at) {
        Text candidate = where[at].record.name().substr(0, where[at].section_len);
        if (takes(candidate, name) && (!last || candidate.size() >= section.size())) {
            last = at;
            section = candidate;
        }
    }
    if (last)
        return {past_line_end(text, where[*last].value_end), *last + 1, section, false};
    std::size_t dot = name.rfind('.');
    if (dot == Text::npos)
        return {byte_order_mark_end(text), 0, Text(), false};
    return {text.size(), where.size(), name.substr(0, dot), true};
}

std::string header(Text section, Text line_end) {
    return section.empty() ? std::string()
                           : "[" + std::string(section) + "]" + std::string(line_end);
}

// New lines for `name` = `value`, in the file's own line ends. Sets
// `reason` when the value or the key cannot be written.
std::optional<Change> addition(Text text, const tovik::positions &where, Text name, Text value,
                               const char *&reason) {
    std::optional<std::string> form = written_value(value, false);
    if (!form) {
        reason = unwritable_value;
        return std::nullopt;
    }
    Place place = place_for(text, where, name);
    Text key = name.substr(place.section.empty() ? 0 : place.section.size() + 1);
    std::string line = std::string(key) + " = " + *form;
    if (!reads_back(header(place.section, "\n") + line + "\n", name, value)) {
        reason = "the name cannot be written as a key in this dialect";
        return std::nullopt;
    }
    Text line_end = line_end_of(text);
    Change change;
    change.from = change.to = place.at;
    if (place.at > byte_order_mark_end(text) && !is_line_end(text[place.at - 1]))
        change.bytes = line_end;
    if (place.new_header)
        change.bytes += header(place.section, line_end);
    change.bytes += line + std::string(line_end);
    change.record = place.record;
    change.adds = std::make_pair(name, value);
    return change;
}

// Parses the new text as `get` would and checks that it answers the new
// value (nothing, for a removal) and that every other record is unchanged.
const char *check(const Reading &before, const Change &change, Text new_text,
                  const EditRequest &request) {
    Reading after;
    read_as_get(after, new_text, request);
    std::optional<Text> answer = after.config.find(request.name).value();
    if (answer != request.value)
        return request.value ? "the new text would not give this value for the name"
                             : "another record of the name would take its place";
    if (records_of(after.config) != expected_records(before.config, change))
        return "the new text would change other records";
    return nullptr;
}

// The change for `request`, or the reason why there is none.
std::optional<Change> change_for(Text text, const Reading &before, const EditRequest &request,
                                 EditOutcome &outcome, const char *&reason) {
    tovik::node target = before.config.find(request.name);
    std::optional<std::size_t> holder;
    if (target.value())
        holder = holder_of(before, target, request.replace);
    if (!request.value) {
        if (!holder) {
            outcome = EditOutcome::not_found;
            return std::nullopt;
        }
        return removal(text, before.where, *holder);
    }
    if (holder) {
        reason = unwritable_value;
        return replacement(before.where, *holder, *request.value);
    }
    if (target) {
        reason = "the name is a node without a value (a section, or a longer name filed there "
                 "first), which no line of its own can give one";
        return std::nullopt;
    }
    std::optional<Text> name = below(request.name, request.under);
    if (!name || name->empty()) {
        reason = name ? "the name holds no key" : "the name is not below the --under path";
        return std::nullopt;
    }
    return addition(text, before.where, *name, *request.value, reason);
}

} // namespace

EditResult edit_text(Text text, const EditRequest &request) {
    Reading before;
    read_as_get(before, text, request);
    EditResult result;
    std::optional<Change> change = change_for(text, before, request, result.outcome, result.reason);
    if (!change)
        return result;
    std::string new_text = applied(text, *change);
    if ((result.reason = check(before, *change, new_text, request)))
        return result;
    result.outcome = EditOutcome::edited;
    result.text = std::move(new_text);
    return result;
}

} // namespace daduzozi_cli
