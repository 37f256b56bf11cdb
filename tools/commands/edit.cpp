#include "edit.hpp"

#include <new>
#include <string>
#include <string_view>

#include <unistd.h>

#include "escaped_text.hpp"
#include "file_replacement.hpp"
#include "input.hpp"
#include "output.hpp"
#include "tovik.hpp"

namespace daduzozi_cli {
namespace {

// One line, as a compiler names a place: FILE:LINE:COLUMN, why, and the
// kind of the `check` finding there in brackets. The message may quote any
// bytes of the file, so it is escaped like the file's name.
void report_refusal(const char *shown, const tovik::edit_result &refusal) {
    const tovik::text_place &place = refusal.place;
    std::string where =
        std::string(shown) + ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
    Output err(STDERR_FILENO);
    err.write("daduzozi: ");
    write_escaped(err, where.data(), where.size());
    err.write(": ");
    write_escaped(err, refusal.message.data(), refusal.message.size());
    if (refusal.kind) {
        err.write(" [");
        err.write(refusal.kind);
        err.put(']');
    }
    err.write("; nothing changed\n");
    err.finish();
}

// The edit that `options` ask for, made on `text` if it may be.
tovik::edit_result edited(tovik::document &text, const Options &options) {
    if (options.value)
        return text.set(options.name, options.value);
    return options.all ? text.unset_all(options.name) : text.unset(options.name);
}

// Reads, edits and replaces `file` under its lock. `shown` is the name
// the user gave, for messages about the file.
ExitStatus edit_locked(FileReplacement &file, const char *shown, const Options &options) {
    InputBytes bytes;
    if (!file.lock_and_read(bytes))
        return exit_failure;
    std::string_view old_text =
        file.exists() ? std::string_view(bytes.data(), bytes.size()) : std::string_view("");
    tovik::document text(old_text, {options.replace, options.under ? options.under : ""});
    tovik::edit_result result = edited(text, options);
    if (result.outcome == tovik::edit_outcome::not_found)
        return exit_not_found;
    if (result.outcome == tovik::edit_outcome::refused) {
        report_refusal(shown, result);
        return exit_failure;
    }
    if (text.text() == old_text && file.exists())
        return exit_ok;
    return file.replace(text.text()) ? exit_ok : exit_failure;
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
    // A file that does not exist holds no value to remove.
    if (!replacement.exists() && !options.value)
        return exit_not_found;
    return edit_locked(replacement, file, options);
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
