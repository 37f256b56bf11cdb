// daduzozi tree: the tree, or the subtree of --path, one node per line.
#include "commands.hpp"
#include "reading.hpp"

namespace daduzozi_cli {

ExitStatus run_tree(const Options &options) {
    return print_below_path(options,
                            [&](Output &out, const tovik::context &config, tovik::node top) {
                                print_tree(out, config, top, form_of(options, TextForm::escaped));
                            });
}

} // namespace daduzozi_cli
