// set and unset where the file system offers no exclusive lock file and
// atomic rename over an existing file through the POSIX calls the edit is
// built on (Windows): refused, so that no file is ever half edited.
#include "edit.hpp"

namespace daduzozi_cli {

ExitStatus run_edit(const Options &options) {
    report(options.command == Command::set ? "set" : "unset",
           "editing in place is not available in this build (it needs POSIX file calls)");
    return exit_failure;
}

} // namespace daduzozi_cli
