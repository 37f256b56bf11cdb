// The edits of tovik::document (the command's set and unset) on arbitrary
// texts, judged by their own rule through plain means: a written edit
// changes, in this dialect's tree and records, the target and nothing else,
// and brings no finding of check that the old text did not have, and the
// document then reads as a fresh parse of its new text; a refused edit
// leaves the text as it was.
//
// Input: a control byte (bits 0-1: 0 and 1 set, 2 unset, 3 unset --all;
// bit 2 --replace; bit 3 takes NAME from the text's own records), a byte
// that gives the length of NAME (or, with bit 3, which record names it), a
// byte that gives the length of VALUE, NAME, VALUE, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "tovik.hpp"

namespace {

using namespace tovik_fuzz;
using Text = std::string_view;

constexpr std::uint8_t kRemove = 2;
constexpr std::uint8_t kAll = 3;
constexpr std::uint8_t kReplace = 1u << 2;
constexpr std::uint8_t kNameFromText = 1u << 3;

// The tree path of a name: its non-empty segments joined by single dots.
std::string path_of(Text name) {
    std::string path;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t dot = std::min(name.find('.', start), name.size());
        if (dot > start)
            path.append(path.empty() ? "" : ".").append(name.substr(start, dot - start));
        start = dot + 1;
    }
    return path;
}

struct Parsed {
    tovik::context config;
    tovik::positions where;
};

void parse(Parsed &parsed, Text text, std::uint32_t flags) {
    require(bool(parsed.config.parse(text, parsed.where, {}, flags)), "a parse did not complete");
}

// Every node as (path, value), in document order.
using Nodes = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct NodeLister {
    Nodes &nodes;
    std::vector<std::string> stack;
    bool enter(tovik::node node, std::size_t depth, bool) {
        stack.resize(depth);
        std::string path = depth ? stack.back() + "." : std::string();
        path.append(node.name());
        std::optional<Text> value = node.value();
        nodes.emplace_back(path, value ? std::optional<std::string>(*value) : std::nullopt);
        stack.push_back(path);
        return true;
    }
    void leave(tovik::node, std::size_t) {}
    void between_siblings() {}
};

// The nodes other than the target and the nodes without value on the way
// to it, which an edit may make or drop with it.
Nodes other_nodes(const tovik::context &config, const std::string &target) {
    Nodes nodes;
    NodeLister lister{nodes, {}};
    tovik::walk_tree(config, lister);
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [&target](const auto &node) {
                                   bool on_way = target.compare(0, node.first.size() + 1,
                                                                node.first + ".") == 0;
                                   return node.first == target || (on_way && !node.second);
                               }),
                nodes.end());
    return nodes;
}

using Records = std::vector<std::pair<std::string, std::string>>;

Records other_records(const tovik::context &config, const std::string &target) {
    Records records;
    for (tovik::record record : config.records())
        if (path_of(record.name()) != target)
            records.emplace_back(std::string(record.name()), std::string(record.value()));
    return records;
}

std::vector<std::string> kinds_of(const std::vector<tovik::finding> &findings) {
    std::vector<std::string> kinds;
    for (const tovik::finding &finding : findings)
        kinds.emplace_back(finding.kind);
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

std::vector<std::string> finding_kinds(Text text, const Parsed &parsed, std::uint32_t flags) {
    return kinds_of(tovik::find_findings(text, parsed.config, parsed.where, flags));
}

void check_written(Text old_text, const tovik::document &edited, Text name,
                   std::optional<Text> value, std::uint32_t flags) {
    Text new_text = edited.text();
    Parsed before, after;
    parse(before, old_text, flags);
    parse(after, new_text, flags);
    std::string target = path_of(name);
    std::optional<Text> answer = after.config.find(name).value();
    if (answer != value)
        fail("the new text does not answer the new value", std::string(name));
    if (other_nodes(before.config, target) != other_nodes(after.config, target))
        fail("an edit changed another node of the tree", target);
    if (other_records(before.config, target) != other_records(after.config, target))
        fail("an edit changed another record", target);
    std::vector<std::string> old_kinds = finding_kinds(old_text, before, flags);
    std::vector<std::string> new_kinds = finding_kinds(new_text, after, flags);
    if (!std::includes(old_kinds.begin(), old_kinds.end(), new_kinds.begin(), new_kinds.end()))
        fail("an edit brought a new finding", std::string(new_text));
    if (edited.find(name).value() != value ||
        other_records(edited.context(), "") != other_records(after.config, "") ||
        kinds_of(edited.findings()) != new_kinds)
        fail("the document's reading is not that of its new text", std::string(new_text));
}

// NAME from the text's own records, so that edits of existing values are
// tried as often as new ones.
std::string name_from_text(Text text, std::uint8_t pick) {
    tovik::context config;
    require(bool(config.parse(text)), "a parse did not complete");
    std::vector<tovik::record> records(config.records().begin(), config.records().end());
    return records.empty() ? std::string("k") : std::string(records[pick % records.size()].name());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    std::uint8_t control = data[0];
    std::size_t name_len = (control & kNameFromText) ? 0 : data[1] % 16;
    std::size_t value_len = data[2] % 16;
    if (size < 3 + name_len + value_len)
        return 0;
    Text bytes(reinterpret_cast<const char *>(data) + 3, size - 3);
    ExactCopy text_copy(data + 3 + name_len + value_len, size - 3 - name_len - value_len);
    Text text(text_copy.data(), text_copy.size());
    std::string name = (control & kNameFromText) ? name_from_text(text, data[1])
                                                 : std::string(bytes.substr(0, name_len));
    std::string value(bytes.substr(name_len, value_len));

    std::uint8_t op = control & 3;
    std::optional<Text> wanted;
    if (op < kRemove)
        wanted = value;
    bool replace = (control & kReplace) != 0;
    std::uint32_t flags = replace ? tovik::replace : 0;

    tovik::document document(text, {replace, ""});
    tovik::edit_result result = op < kRemove ? document.set(name, value)
                                : op == kAll ? document.unset_all(name)
                                             : document.unset(name);
    switch (result.outcome) {
    case tovik::edit_outcome::refused:
        require(document.text() == text && !result.message.empty() &&
                    result.place.offset <= text.size() && result.place.line >= 1,
                "a refusal leaves the text, and gives a reason and a place in it");
        break;
    case tovik::edit_outcome::not_found: {
        require(!wanted, "only a removal finds nothing to remove");
        tovik::context config;
        require(bool(config.parse(text, {}, flags)), "a parse did not complete");
        require(!config.find(name).value(), "nothing to remove, yet get has a value");
        break;
    }
    case tovik::edit_outcome::edited:
        check_written(text, document, name, wanted, flags);
        break;
    }
    return 0;
}
