// daduzozi: parses INI files with the tovik library and prints the records,
// the tree, the tree as JSON, or one value; or changes one value of a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>

#include "check.hpp"
#include "command_line.hpp"
#include "diagnostics.hpp"
#include "edit.hpp"
#include "get_warnings.hpp"
#include "input.hpp"
#include "json_output.hpp"
#include "memory_budget.hpp"
#include "output.hpp"
#include "record_origins.hpp"
#include "text_output.hpp"

namespace daduzozi_cli {
namespace {

// What one command keeps of its inputs besides the context: the line of
// each record for --line-numbers, and the texts themselves for get.
struct Kept {
    RecordOrigins *origins = nullptr;
    LoadedTexts *texts = nullptr;
    // The context holds one text parsed at the root, as check parses it:
    // the sources of its records are kept with it, so that its findings
    // need no second parse.
    bool alone_at_root = false;
};

std::size_t records_after(const tovik_list *link, const tovik_list *sentinel) {
    std::size_t count = 0;
    for (; link != sentinel; link = link->next)
        ++count;
    return count;
}

// The buffer is released right after its parse call, except for get: every
// name and value was copied into the context, so only one input is in
// memory at a time. The library would carry on with less after a refused
// block; the command fails instead of printing an incomplete configuration
// as if it were whole.
bool load(tovik::context &config, tovik::node under, const char *path, uint32_t flags,
          MemoryBudget &budget, const Options &options, Kept kept) {
    auto bytes = std::make_unique<InputBytes>();
    if (!read_input_or_report(path, *bytes))
        return false;
    if (options.max_memory == 0)
        budget.raise_to(default_memory_budget(bytes->size()));
    std::string_view text(bytes->data(), bytes->size());
    const tovik_list *last_before = config.raw()->records.prev;
    auto where = std::make_unique<tovik::positions>();
    bool noted = kept.origins || kept.alone_at_root;
    if (!(noted ? config.parse(text, *where, under, flags) : config.parse(text, under, flags))) {
        report(display_name(path), budget.exceeded() ? over_budget_reason(budget) : out_of_memory);
        return false;
    }
    if (kept.origins)
        kept.origins->add(path, *where);
    if (kept.alone_at_root)
        kept.texts->add_parsed(path, std::move(bytes), config, std::move(where));
    else if (kept.texts)
        kept.texts->add(path, std::move(bytes),
                        records_after(last_before->next, &config.raw()->records));
    return true;
}

// Everything is read and parsed before the first byte of output, so a bad
// input never leaves half a result on standard output.
bool load_all(tovik::context &config, const Options &options, MemoryBudget &budget, Kept kept) {
    Inputs inputs = inputs_of(options);
    uint32_t flags = options.replace ? TOVIK_FLAG_REPLACE : 0;
    std::optional<tovik::node> under = config.find_or_add({}, options.under ? options.under : "");
    if (!under) {
        report(options.under, out_of_memory);
        return false;
    }
    kept.alone_at_root = kept.texts && inputs.count == 1 && !*under;
    for (int index = 0; index < inputs.count; ++index) {
        if (!load(config, *under, inputs.files[index], flags, budget, options, kept))
            return false;
    }
    return true;
}

TextForm form_of(const Options &options, TextForm command_default) {
    switch (options.text) {
    case TextChoice::escaped:
        return TextForm::escaped;
    case TextChoice::raw:
        return TextForm::raw;
    case TextChoice::command_default:
        break;
    }
    return command_default;
}

// A path without any segment names the root. Otherwise nothing when the
// path leads nowhere.
std::optional<tovik::node> node_at(const tovik::context &config, const char *path) {
    tovik::node found = config.find(path ? path : "");
    if (!found && path && path[std::strspn(path, ".")] != '\0')
        return std::nullopt;
    return found;
}

// Answered from the tree, so that --replace and --under apply, except for
// --all: every record of that name, as git config --get-all lists them.
ExitStatus print_get(Output &out, const tovik::context &config, const Options &options,
                     const RecordOrigins *origins, const LoadedTexts &texts) {
    long warnings =
        texts.warn(records_answering(config, options), options.replace ? TOVIK_FLAG_REPLACE : 0);
    if (warnings < 0)
        return exit_failure;
    if (warnings > 0 && options.strict)
        return exit_misread;
    TextForm form = form_of(options, TextForm::raw);
    char end = options.null_end ? '\0' : '\n';
    bool found = options.all ? print_record_values(out, config, options.name, form, end, origins)
                             : print_node_value(out, config, options.name, form, end);
    if (found)
        return exit_ok;
    if (!options.default_value)
        return exit_not_found;
    out.write(options.default_value);
    out.put(end);
    return exit_ok;
}

ExitStatus print_result(Output &out, const tovik::context &config, const Options &options,
                        const RecordOrigins *origins, const LoadedTexts &texts) {
    if (options.command == Command::records) {
        print_records(out, config, form_of(options, TextForm::escaped), origins);
        return exit_ok;
    }
    if (options.command == Command::get)
        return print_get(out, config, options, origins, texts);
    std::optional<tovik::node> top = node_at(config, options.path);
    if (!top)
        return exit_not_found;
    switch (options.command) {
    case Command::tree:
        print_tree(out, config, *top, form_of(options, TextForm::escaped));
        break;
    case Command::json:
        print_json(out, config, *top);
        break;
    default: // names
        print_names(out, *top ? top->children() : config.roots(), form_of(options, TextForm::raw),
                    options.null_end ? '\0' : '\n');
        break;
    }
    return exit_ok;
}

ExitStatus flush_output(ExitStatus status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report("standard output", std::strerror(errno));
        return exit_failure;
    }
    return status;
}

ExitStatus run(int argc, char **argv) {
    Options options;
    switch (read_command_line(argc, argv, options)) {
    case Request::help:
        print_help();
        return flush_output(exit_ok);
    case Request::version:
        print_version();
        return flush_output(exit_ok);
    case Request::usage_error:
        return exit_failure;
    case Request::run:
        break;
    }
    if (options.command == Command::check)
        return run_check(options);
    if (options.command == Command::set || options.command == Command::unset)
        return run_edit(options);
    MemoryBudget budget(options.max_memory ? options.max_memory : default_memory_budget(0));
    tovik::context config = budget.context();
    RecordOrigins origins;
    LoadedTexts texts;
    Kept kept{options.line_numbers ? &origins : nullptr,
              options.command == Command::get ? &texts : nullptr};
    if (!load_all(config, options, budget, kept))
        return exit_failure;
    static Output out(STDOUT_FILENO);
    return finish_output(out, print_result(out, config, options, kept.origins, texts));
}

} // namespace
} // namespace daduzozi_cli

int main(int argc, char **argv) { return daduzozi_cli::run(argc, argv); }
