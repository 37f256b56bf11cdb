// daduzozi names: the names of the root nodes, or of the children of --path.
#include "commands.hpp"
#include "reading.hpp"

namespace daduzozi_cli {

ExitStatus run_names(const Options &options) {
    LoadedInputs inputs(options);
    if (!inputs.load(options, Keep{}))
        return exit_failure;
    std::optional<tovik::node> top = node_at(inputs.config(), options.path);
    if (!top)
        return exit_not_found;
    Output &out = standard_output();
    print_names(out, *top ? top->children() : inputs.config().roots(),
                form_of(options, TextForm::raw), options.null_end ? '\0' : '\n');
    return finish_output(out, exit_ok);
}

} // namespace daduzozi_cli
