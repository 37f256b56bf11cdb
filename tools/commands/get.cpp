// daduzozi get: the value of one node, or of every record of one name.
#include <cstring>

#include "commands.hpp"
#include "reading.hpp"

namespace daduzozi_cli {
namespace {

// Answered from the tree, so that --replace and --under apply, except for
// --all: every record of that name, as git config --get-all lists them.
ExitStatus print_get(Output &out, const LoadedInputs &inputs, const Options &options) {
    const tovik::context &config = inputs.config();
    long warnings = inputs.texts().warn(records_answering(config, options),
                                        options.replace ? TOVIK_FLAG_REPLACE : 0);
    if (warnings < 0)
        return exit_failure;
    if (warnings > 0 && options.strict)
        return exit_misread;
    TextForm form = form_of(options, TextForm::raw);
    char end = options.null_end ? '\0' : '\n';
    bool found = options.all
                     ? print_record_values(out, config, options.name, form, end, inputs.origins())
                     : print_node_value(out, config, options.name, form, end);
    if (found)
        return exit_ok;
    if (!options.default_value)
        return exit_not_found;
    out.write(options.default_value);
    out.put(end);
    return exit_ok;
}

} // namespace

bool get_fits(Options &options) {
    if (options.all && options.under)
        return misfit("--all", "records carry no --under path");
    if (options.line_numbers && !options.all)
        return misfit("--line-numbers", "applies to records and get --all only");
    return true;
}

ExitStatus run_get(const Options &options) {
    LoadedInputs inputs(options);
    Keep keep;
    keep.origins = options.line_numbers;
    keep.texts = true;
    if (!inputs.load(options, keep))
        return exit_failure;
    Output &out = standard_output();
    return finish_output(out, print_get(out, inputs, options));
}

} // namespace daduzozi_cli
