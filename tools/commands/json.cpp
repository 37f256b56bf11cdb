// daduzozi json: the tree, or the subtree of --path, as JSON.
#include "commands.hpp"
#include "json_output.hpp"
#include "reading.hpp"

namespace daduzozi_cli {

ExitStatus run_json(const Options &options) {
    LoadedInputs inputs(options);
    if (!inputs.load(options, Keep{}))
        return exit_failure;
    std::optional<tovik::node> top = node_at(inputs.config(), options.path);
    if (!top)
        return exit_not_found;
    Output &out = standard_output();
    print_json(out, inputs.config(), *top);
    return finish_output(out, exit_ok);
}

} // namespace daduzozi_cli
