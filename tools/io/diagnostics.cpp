#include "diagnostics.hpp"

#include <cstring>
#include <unistd.h>

#include "escaped_text.hpp"

namespace daduzozi_cli {

// The subject is a file name or a path from the command line: escaped, so
// that a crafted name cannot put terminal control sequences on the screen.
void report(const char *subject, const char *reason) {
    Output err(STDERR_FILENO);
    err.write("daduzozi: ");
    write_escaped(err, subject, std::strlen(subject));
    err.write(": ");
    err.write(reason);
    err.put('\n');
    err.finish();
}

ExitStatus finish_output(Output &out, ExitStatus status) {
    if (int error = out.finish()) {
        report("standard output", std::strerror(error));
        return exit_failure;
    }
    return status;
}

} // namespace daduzozi_cli
