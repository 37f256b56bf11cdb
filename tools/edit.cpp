#include "edit.hpp"

#include <new>
#include <string>

#include "edit_text.hpp"
#include "file_replacement.hpp"
#include "input.hpp"

namespace daduzozi_cli {
namespace {

void report_refusal(const std::string &subject, const char *reason) {
    report(subject.c_str(), (std::string(reason) + "; nothing changed").c_str());
}

// Reads, edits and replaces `file` under its lock. `shown` is the name
// the user gave, for messages about the file.
ExitStatus edit_locked(FileReplacement &file, const char *shown, const EditRequest &request) {
    InputBytes bytes;
    if (!file.lock_and_read(bytes))
        return exit_failure;
    std::string_view old_text =
        file.exists() ? std::string_view(bytes.data(), bytes.size()) : std::string_view("");
    EditResult result = edit_text(old_text, request);
    if (result.outcome == EditOutcome::not_found)
        return exit_not_found;
    if (result.outcome == EditOutcome::refused) {
        report_refusal(shown, result.reason);
        return exit_failure;
    }
    if (result.text == old_text && file.exists())
        return exit_ok;
    return file.replace(result.text) ? exit_ok : exit_failure;
}

ExitStatus edit_file(const Options &options) {
    const char *file = options.files[0];
    if (is_standard_input(file)) {
        report(file, "standard input cannot be edited in place");
        return exit_failure;
    }
    FileReplacement replacement(file);
    if (!replacement.prepare())
        return exit_failure;
    EditRequest request;
    request.name = options.name;
    if (options.value)
        request.value = options.value;
    request.under = options.under ? options.under : "";
    request.replace = options.replace;
    // A file that does not exist holds no value to remove.
    if (!replacement.exists() && !request.value)
        return exit_not_found;
    return edit_locked(replacement, file, request);
}

} // namespace

ExitStatus run_edit(const Options &options) {
    try {
        return edit_file(options);
    } catch (const std::bad_alloc &) {
        report(options.files[0], out_of_memory);
        return exit_failure;
    }
}

} // namespace daduzozi_cli
