/*
 * Picks the records that answer get, and writes check's warnings on those records alone to
 * standard error. LoadedTexts numbers records across texts in the order they were added, and each
 * text holds one contiguous range. warn splits the answering numbers by text. warn_in then reuses
 * a kept parse or parses that text alone, and warn_on matches the findings to each record's span.
 */
#include "get_warnings.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "diagnostics.hpp"
#include "escaped_text.hpp"
#include "output.hpp"

namespace daduzozi_cli {
namespace {

// Numbers are places in records(), the numbering that warn splits by text; a name carried by three
// records gives three numbers.
std::vector<std::size_t> records_named(const tovik::context &config, std::string_view name) {
    std::vector<std::size_t> found;
    std::size_t at = 0;
    for (tovik::record record : config.records()) {
        if (record.name() == name)
            found.push_back(at);
        ++at;
    }
    return found;
}

// The record that gave the node NAME its value, of those filed below
// --under.
std::vector<std::size_t> value_holder(const tovik::context &config, const Options &options) {
    // A node without value answers with no record, whatever records carry its name.
    if (!config.find(options.name).value())
        return {};
    std::vector<std::string_view> wanted = tovik::detail::segments_of(options.name);
    std::vector<std::string_view> under =
        tovik::detail::segments_of(options.under ? options.under : "");
    // --under must match the leading segments of NAME; one that is longer than NAME or differs in
    // any segment gives no record.
    if (under.size() > wanted.size() || !std::equal(under.begin(), under.end(), wanted.begin()))
        return {};
    std::optional<std::size_t> shown = tovik::detail::shown_record(
        config.records(), [](tovik::record record) { return record.name(); }, wanted,
        options.replace, under.size());
    return shown ? std::vector<std::size_t>{*shown} : std::vector<std::size_t>{};
}

} // namespace

std::vector<std::size_t> records_answering(const tovik::context &config, const Options &options) {
    return options.all ? records_named(config, options.name) : value_holder(config, options);
}

void LoadedTexts::add(const char *path, std::unique_ptr<InputBytes> bytes, std::size_t records) {
    // After texts of 3 and 5 records, the next text starts at record 8.
    texts_.push_back({path, std::move(bytes), records_, records, nullptr, nullptr});
    records_ += records;
}

void LoadedTexts::add_parsed(const char *path, std::unique_ptr<InputBytes> bytes,
                             const tovik::context &config,
                             std::unique_ptr<tovik::positions> where) {
    // Only the address of `config` is kept, so it must outlive this object.
    std::size_t records = where->size();
    texts_.push_back({path, std::move(bytes), records_, records, &config, std::move(where)});
    records_ += records;
}

long LoadedTexts::warn(const std::vector<std::size_t> &answering, std::uint32_t flags) const {
    long written = 0;
    for (const Text &text : texts_) {
        std::vector<std::size_t> local;
        for (std::size_t record : answering) {
            // The lower bound is tested before subtracting, so the unsigned difference cannot
            // wrap: with first_record 3 and 5 records, record 4 becomes local 1 and record 8 is
            // skipped.
            if (record >= text.first_record && record - text.first_record < text.records)
                local.push_back(record - text.first_record);
        }
        if (local.empty())
            continue;
        long more = warn_in(text, local, flags);
        // The first text that cannot be checked stops the rest; warnings already written for
        // earlier texts stay written.
        if (more < 0)
            return -1;
        written += more;
    }
    return written;
}

// Unless the context holds the text alone, it is parsed again on its own, at
// the root, as check parses it: its findings do not depend on the other
// files or on --under.
long LoadedTexts::warn_in(const Text &text, const std::vector<std::size_t> &local,
                          std::uint32_t flags) const {
    if (text.parsed)
        return warn_on(text, local, flags, *text.parsed, *text.where);
    std::string_view bytes(text.bytes->data(), text.bytes->size());
    tovik::context config;
    tovik::positions where;
    // The local numbers index `where`, so a reparse that makes a different count of records than
    // the first parse is refused, as is a failed one; both are reported as out of memory.
    if (!config.parse(bytes, where, {}, flags) || where.size() != text.records) {
        report(display_name(text.path), out_of_memory);
        return -1;
    }
    return warn_on(text, local, flags, config, where);
}

long LoadedTexts::warn_on(const Text &text, const std::vector<std::size_t> &local,
                          std::uint32_t flags, const tovik::context &config,
                          const tovik::positions &where) const {
    std::string_view bytes(text.bytes->data(), text.bytes->size());
    std::vector<tovik::finding> found = tovik::find_findings(bytes, config, where, flags);
    Output err(STDERR_FILENO);
    long written = 0;
    for (std::size_t record : local) {
        std::size_t from = where[record].key.offset;
        // The span runs to the end of the line the value ends on, so a warning later on that line
        // still counts.
        std::size_t to = tovik::detail::line_end(bytes, where[record].value_end);
        auto first =
            std::lower_bound(found.begin(), found.end(), from,
                             [](const tovik::finding &f, std::size_t at) { return f.offset < at; });
        for (auto finding = first; finding != found.end() && finding->offset < to; ++finding) {
            if (finding->severity != tovik::severity::warning)
                continue;
            write_escaped(err, text.path, std::strlen(text.path));
            std::string where_and_what = ":" + std::to_string(finding->line) + ":" +
                                         std::to_string(finding->column) + ": warning: ";
            err.write(where_and_what.data(), where_and_what.size());
            write_escaped(err, finding->message.data(), finding->message.size());
            err.put('\n');
            ++written;
        }
    }
    err.finish();
    return written;
}

} // namespace daduzozi_cli
