// daduzozi: parses INI files with the tovik library and prints the records,
// the tree, the tree as JSON, or one value; or changes one value of a file.
// Each command is a line of the table of commands (command_table.cpp).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_line.hpp"
#include "diagnostics.hpp"

namespace daduzozi_cli {
namespace {

ExitStatus flush_output(ExitStatus status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report("standard output", std::strerror(errno));
        return exit_failure;
    }
    return status;
}

ExitStatus run(int argc, char **argv) {
    Options options;
    switch (read_command_line(argc, argv, options)) {
    case Request::help:
        print_help();
        return flush_output(exit_ok);
    case Request::version:
        print_version();
        return flush_output(exit_ok);
    case Request::usage_error:
        return exit_failure;
    case Request::run:
        break;
    }
    return options.command->run(options);
}

} // namespace
} // namespace daduzozi_cli

int main(int argc, char **argv) { return daduzozi_cli::run(argc, argv); }
