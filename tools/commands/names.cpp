// daduzozi names: the names of the root nodes, or of the children of --path.
#include "commands.hpp"
#include "reading.hpp"

namespace daduzozi_cli {

ExitStatus run_names(const Options &options) {
    return print_below_path(
        options, [&](Output &out, const tovik::context &config, tovik::node top) {
            print_names(out, top ? top.children() : config.roots(), form_of(options, TextForm::raw),
                        options.null_end ? '\0' : '\n');
        });
}

} // namespace daduzozi_cli
