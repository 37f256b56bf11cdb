// daduzozi tree: the tree, or the subtree of --path, one node per line.
#include "commands.hpp"
#include "reading.hpp"

namespace daduzozi_cli {

ExitStatus run_tree(const Options &options) {
    LoadedInputs inputs(options);
    if (!inputs.load(options, Keep{}))
        return exit_failure;
    std::optional<tovik::node> top = node_at(inputs.config(), options.path);
    if (!top)
        return exit_not_found;
    Output &out = standard_output();
    print_tree(out, inputs.config(), *top, form_of(options, TextForm::escaped));
    return finish_output(out, exit_ok);
}

} // namespace daduzozi_cli
