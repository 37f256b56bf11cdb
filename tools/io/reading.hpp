// What the commands that parse all their inputs into one context share:
// loading the inputs, the text form of their output, and the node a --path
// names.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "command_line.hpp"
#include "diagnostics.hpp"
#include "get_warnings.hpp"
#include "input.hpp"
#include "memory_budget.hpp"
#include "output.hpp"
#include "record_origins.hpp"
#include "text_output.hpp"
#include "tovik.hpp"

namespace daduzozi_cli {

// What a command keeps of its inputs besides the context.
struct Keep {
    bool origins = false; // the place of each record, for output that names it
    bool texts = false;   // the texts themselves, for get's warnings
    bool source = false;  // the one input's text and the sources of its records
};

// The inputs of `options` parsed in order into one context under --under,
// within the memory budget of --max-memory. Everything is read and parsed
// before the first byte of output, so a bad input never leaves half a
// result on standard output.
class LoadedInputs {
  public:
    explicit LoadedInputs(const Options &options);
    LoadedInputs(const LoadedInputs &) = delete;
    LoadedInputs &operator=(const LoadedInputs &) = delete;

    // False, with the failure reported, when an input could not be read or
    // parsed whole.
    bool load(const Options &options, Keep keep);

    const tovik::context &config() const { return config_; }
    // Null unless Keep::origins was asked for.
    const RecordOrigins *origins() const { return keep_.origins ? &origins_ : nullptr; }
    const LoadedTexts &texts() const { return texts_; }
    // With Keep::source, the text of the one input parsed at the root and the
    // sources of its records, which the context holds exactly.
    std::string_view source_text() const;
    const tovik::positions &source_positions() const { return *source_where_; }

  private:
    bool load_one(tovik::node under, const char *path, const Options &options, bool alone_at_root);

    MemoryBudget budget_;
    tovik::context config_;
    Keep keep_;
    RecordOrigins origins_;
    LoadedTexts texts_;
    std::unique_ptr<InputBytes> source_bytes_;
    std::unique_ptr<tovik::positions> source_where_;
};

// The form of names and values that --escape or --raw chose, or else the
// command's own.
TextForm form_of(const Options &options, TextForm command_default);

// The node that --path names; a path without any segment names the root
// (the empty node). Nothing when the path leads nowhere.
std::optional<tovik::node> node_at(const tovik::context &config, const char *path);

// Standard output, buffered by one Output for the whole run.
Output &standard_output();

// The run of a command that prints the tree below --path: loads the inputs,
// finds the node and hands both to `print(out, config, top)`, where an empty
// `top` stands for the root.
template <class Print> ExitStatus print_below_path(const Options &options, Print print) {
    LoadedInputs inputs(options);
    if (!inputs.load(options, Keep{}))
        return exit_failure;
    std::optional<tovik::node> top = node_at(inputs.config(), options.path);
    if (!top)
        return exit_not_found;
    Output &out = standard_output();
    print(out, inputs.config(), *top);
    return finish_output(out, exit_ok);
}

} // namespace daduzozi_cli
