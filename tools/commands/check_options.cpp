// The option values of daduzozi check that are refused before any file is
// read.
#include <cstring>

#include "commands.hpp"

namespace daduzozi_cli {

bool check_fits(Options &options) {
    if (options.format && std::strcmp(options.format, "text") != 0 &&
        std::strcmp(options.format, "json") != 0)
        return misfit(options.format, "unknown format: text or json");
    return true;
}

} // namespace daduzozi_cli
