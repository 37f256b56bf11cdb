#include "reading.hpp"

#include <cstring>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "diagnostics.hpp"
#include "input.hpp"

namespace daduzozi_cli {
namespace {

std::size_t records_after(const tovik_list *link, const tovik_list *sentinel) {
    std::size_t count = 0;
    for (; link != sentinel; link = link->next)
        ++count;
    return count;
}

} // namespace

LoadedInputs::LoadedInputs(const Options &options)
    : budget_(options.max_memory ? options.max_memory : default_memory_budget(0)),
      config_(budget_.context()) {}

bool LoadedInputs::load(const Options &options, Keep keep) {
    keep_ = keep;
    Inputs inputs = inputs_of(options);
    std::optional<tovik::node> under = config_.find_or_add({}, options.under ? options.under : "");
    if (!under) {
        report(options.under, out_of_memory);
        return false;
    }
    bool alone_at_root = keep.texts && inputs.count == 1 && !*under;
    for (int index = 0; index < inputs.count; ++index) {
        if (!load_one(*under, inputs.files[index], options, alone_at_root))
            return false;
    }
    return true;
}

// The buffer is released right after its parse call, unless the texts are
// kept: every name and value was copied into the context, so only one input
// is in memory at a time. The library would carry on with less after a
// refused block; the command fails instead of printing an incomplete
// configuration as if it were whole. A text alone at the root is parsed as
// check parses it, so the sources of its records are kept with it and its
// findings need no second parse.
bool LoadedInputs::load_one(tovik::node under, const char *path, const Options &options,
                            bool alone_at_root) {
    auto bytes = std::make_unique<InputBytes>();
    if (!read_input_or_report(path, *bytes))
        return false;
    if (options.max_memory == 0)
        budget_.raise_to(default_memory_budget(bytes->size()));
    std::string_view text(bytes->data(), bytes->size());
    const tovik_list *last_before = config_.raw()->records.prev;
    auto where = std::make_unique<tovik::positions>();
    std::uint32_t flags = options.replace ? TOVIK_FLAG_REPLACE : 0;
    bool noted = keep_.origins || keep_.source || alone_at_root;
    if (!(noted ? config_.parse(text, *where, under, flags) : config_.parse(text, under, flags))) {
        report(display_name(path),
               budget_.exceeded() ? over_budget_reason(budget_) : out_of_memory);
        return false;
    }
    if (keep_.origins)
        origins_.add(path, *where);
    if (keep_.source) {
        source_where_ = std::move(where);
        source_bytes_ = std::move(bytes);
        return true;
    }
    if (alone_at_root)
        texts_.add_parsed(path, std::move(bytes), config_, std::move(where));
    else if (keep_.texts)
        texts_.add(path, std::move(bytes),
                   records_after(last_before->next, &config_.raw()->records));
    return true;
}

std::string_view LoadedInputs::source_text() const {
    return source_bytes_ ? std::string_view(source_bytes_->data(), source_bytes_->size())
                         : std::string_view();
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

std::optional<tovik::node> node_at(const tovik::context &config, const char *path) {
    tovik::node found = config.find(path ? path : "");
    if (!found && path && path[std::strspn(path, ".")] != '\0')
        return std::nullopt;
    return found;
}

Output &standard_output() {
    static Output out(STDOUT_FILENO);
    return out;
}

} // namespace daduzozi_cli
