// daduzozi json: the tree, or the subtree of --path, as JSON.
#include "commands.hpp"
#include "json_output.hpp"
#include "reading.hpp"

namespace daduzozi_cli {

ExitStatus run_json(const Options &options) {
    return print_below_path(options, [](Output &out, const tovik::context &config,
                                        tovik::node top) { print_json(out, config, top); });
}

} // namespace daduzozi_cli
