/*
 * Reports where the dialect misreads each input file, as compiler-style lines or one JSON array.
 * run_check reads --select and --ignore into a KindFilter. check_file then parses and scans each
 * file under a memory budget and hands the findings the filter keeps to one FindingPrinter, whose
 * counts decide both the JSON punctuation and the exit status. Standard output is finished before
 * print_summary writes the count to standard error.
 */
#include "check.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <unistd.h>

#include "escaped_text.hpp"
#include "input.hpp"
#include "json_output.hpp"
#include "memory_budget.hpp"
#include "output.hpp"
#include "tovik.hpp"

namespace daduzozi_cli {
namespace {

const char *severity_name(tovik::severity severity) {
    return severity == tovik::severity::note ? "note" : "warning";
}

// counted(1, "warning") gives "1 warning"; counted(3, "file") and counted(0, "file") take the
// plural.
std::string counted(std::size_t count, const char *thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Findings in the form of compiler diagnostics, so that editors and CI mark
// the line, or as one JSON array for tools. Names and quoted text are
// escaped, so that each finding stays on its line.
class FindingPrinter {
  public:
    FindingPrinter(Output &out, bool json) : out_(out), json_(json) {}

    void print(const char *file, const std::vector<tovik::finding> &found) {
        for (const tovik::finding &finding : found) {
            if (json_)
                print_json(file, finding);
            else
                print_text(file, finding);
            // Counted after printing, because print_json reads the counts to tell the array's
            // first element from later ones.
            ++(finding.severity == tovik::severity::note ? notes_ : warnings_);
        }
    }

    // With no finding printed, JSON output is an empty array; text output needs no ending.
    void finish() {
        if (json_)
            out_.write(warnings_ + notes_ > 0 ? "\n]\n" : "[]\n");
    }

    std::size_t warnings() const { return warnings_; }
    std::size_t notes() const { return notes_; }

  private:
    // Example: a.ini:3:7: warning: MESSAGE; HINT, with the file name and message escaped so the
    // finding stays on one line.
    void print_text(const char *file, const tovik::finding &finding) {
        write_escaped(out_, file, std::strlen(file));
        std::string where = ":" + std::to_string(finding.line) + ":" +
                            std::to_string(finding.column) + ": " +
                            severity_name(finding.severity) + ": ";
        out_.write(where.data(), where.size());
        write_escaped(out_, finding.message.data(), finding.message.size());
        out_.write("; ");
        out_.write(finding.hint);
        out_.put('\n');
    }

    void print_json(const char *file, const tovik::finding &finding) {
        // The first finding opens the array and each later one follows a comma, so the findings of
        // all files share one array.
        out_.write(warnings_ + notes_ > 0 ? ",\n  {\"file\": " : "[\n  {\"file\": ");
        write_json_string(out_, file);
        std::string numbers = ", \"line\": " + std::to_string(finding.line) +
                              ", \"column\": " + std::to_string(finding.column) +
                              ", \"severity\": \"" + severity_name(finding.severity) +
                              "\", \"kind\": \"" + finding.kind + "\", \"message\": ";
        out_.write(numbers.data(), numbers.size());
        write_json_string(out_, finding.message);
        out_.write(", \"hint\": ");
        write_json_string(out_, finding.hint);
        out_.put('}');
    }

    Output &out_;
    bool json_;
    std::size_t warnings_ = 0;
    std::size_t notes_ = 0;
};

// The kinds a finding can have, for --select and --ignore.
const char *const known_kinds[] = {
    "bare-value-cut",      "key-takes-later-equals",
    "swallowed-header",    "text-after-quote",
    "text-after-header",   "header-without-bracket",
    "header-name-cut",     "key-cut",
    "single-quoted-value", "empty-value",
    "unclosed-quote",      "unclosed-header",
    "key-without-equals",  "hidden-record",
};

// Which kinds are reported: --select names the only ones, --ignore those
// left out; a misspelt kind would silently select or ignore nothing, so it
// is an error.
class KindFilter {
  public:
    bool read(const Options &options) {
        return read_list(options.select, "--select", selected_) &&
               read_list(options.ignore, "--ignore", ignored_);
    }

    // Example: --select a,b --ignore b reports only a; with no --select, every kind not ignored is
    // reported.
    bool reports(const char *kind) const {
        return (selected_.empty() || listed(selected_, kind)) && !listed(ignored_, kind);
    }

  private:
    static bool listed(const std::vector<std::string_view> &kinds, const char *kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    }

    // For "empty-value,key-cut" the first piece is 11 bytes and the rest is longer, so 12 bytes
    // are dropped and key-cut, now the whole rest, ends the list. An empty piece, as from a
    // trailing comma, matches no kind and is refused.
    static bool read_list(const char *list, const char *option,
                          std::vector<std::string_view> &kinds) {
        if (!list)
            return true;
        for (std::string_view rest(list);;) {
            std::string_view kind = rest.substr(0, rest.find(','));
            if (std::none_of(std::begin(known_kinds), std::end(known_kinds),
                             [kind](const char *known) { return kind == known; })) {
                std::string what = tovik::detail::quoted(kind) + " is not a kind of finding";
                report(option, what.c_str());
                return false;
            }
            kinds.push_back(kind);
            if (kind.size() == rest.size())
                return true;
            rest.remove_prefix(kind.size() + 1);
        }
    }

    std::vector<std::string_view> selected_;
    std::vector<std::string_view> ignored_;
};

// Each file on its own: a finding is about how that file reads.
bool check_file(FindingPrinter &printer, const char *path, std::uint32_t flags,
                const KindFilter &filter, const Options &options) {
    InputBytes bytes;
    if (!read_input_or_report(path, bytes))
        return false;
    // Without a --max-memory value, the budget is derived from the file's size.
    MemoryBudget budget(options.max_memory ? options.max_memory
                                           : default_memory_budget(bytes.size()));
    std::string_view text(bytes.data(), bytes.size());
    tovik::context config = budget.context();
    tovik::positions where;
    // A failed parse is reported as over budget when the budget ran out, else as out of memory,
    // and the file counts as unchecked.
    if (!config.parse(text, where, {}, flags)) {
        report(display_name(path), budget.exceeded() ? over_budget_reason(budget) : out_of_memory);
        return false;
    }
    std::vector<tovik::finding> found = tovik::find_findings(text, config, where, flags);
    // Excluded findings are dropped before printing, so they count toward neither the summary nor
    // the exit status.
    found.erase(
        std::remove_if(found.begin(), found.end(),
                       [&filter](const tovik::finding &f) { return !filter.reports(f.kind); }),
        found.end());
    printer.print(path, found);
    return true;
}

// Example: 2 warnings and 1 note in 3 checked files give "2 warnings, 1 note in 3 files"; with no
// finding, nothing is written.
void print_summary(const FindingPrinter &printer, std::size_t files) {
    if (printer.warnings() + printer.notes() == 0)
        return;
    std::string summary;
    if (printer.warnings() > 0)
        summary = counted(printer.warnings(), "warning");
    if (printer.notes() > 0)
        summary += (summary.empty() ? "" : ", ") + counted(printer.notes(), "note");
    summary += " in " + counted(files, "file") + "\n";
    Output err(STDERR_FILENO);
    err.write(summary.data(), summary.size());
    err.finish();
}

} // namespace

ExitStatus run_check(const Options &options) {
    KindFilter filter;
    if (!filter.read(options))
        return exit_failure;
    Inputs inputs = inputs_of(options);
    std::uint32_t flags = options.replace ? TOVIK_FLAG_REPLACE : 0;
    static Output out(STDOUT_FILENO);
    FindingPrinter printer(out, options.format && std::strcmp(options.format, "json") == 0);
    std::size_t checked = 0;
    // An unreadable or unparsable file is reported in check_file and the loop goes on; checked
    // counts only the files that were scanned.
    for (int index = 0; index < inputs.count; ++index)
        checked += check_file(printer, inputs.files[index], flags, filter, options) ? 1 : 0;
    printer.finish();
    // If standard output cannot be finished, the run fails and no summary is written.
    if (finish_output(out, exit_ok) != exit_ok)
        return exit_failure;
    print_summary(printer, checked);
    // A file left unchecked makes the run fail even when other files had warnings; notes alone
    // give exit_ok.
    if (checked < static_cast<std::size_t>(inputs.count))
        return exit_failure;
    return printer.warnings() > 0 ? exit_not_found : exit_ok;
}

} // namespace daduzozi_cli
