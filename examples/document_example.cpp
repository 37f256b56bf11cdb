// Loads a configuration into a tovik::document, reads typed values with
// defaults, reports what `daduzozi check` would, changes two values and
// prints the new text. The layout, the comments and the rest of the file
// stay as they were. Usage: document_example [FILE]
// (default: examples/app.ini)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tovik.hpp"

namespace {

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A value that does not convert, at the place it was written.
void report(const char *path, const tovik::document &config, std::string_view name) {
    tovik::result<int> read = tovik::value<int>(config.find(name));
    const tovik::record_source *source = config.source_of(name);
    if (read || !source)
        return;
    std::printf("%s:%zu:%zu: %s\n", path, source->value.line, source->value.column,
                read.error().message.c_str());
}

} // namespace

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "examples/app.ini";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "document_example: cannot read %s\n", path);
        return 1;
    }
    tovik::document config(
        std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});

    std::puts("values:");
    int port = tovik::value_or(config.find("server.port"), 8080);
    int workers = tovik::value_or(config.find("server.workers"), 1);
    bool verbose = tovik::value_or(config.find("log.verbose"), false);
    double timeout = tovik::value_or(config.find("server.timeout"), 2.5);
    std::printf("port %d, workers %d, verbose %s, timeout %g\n", port, workers,
                verbose ? "true" : "false", timeout);
    report(path, config, "server.port");

    std::puts("findings:");
    for (const tovik::finding &f : config.findings())
        std::printf("%s:%zu:%zu: %s: %s [%s]; %s\n", path, f.line, f.column,
                    f.severity == tovik::severity::note ? "note" : "warning", f.message.c_str(),
                    f.kind, f.hint);

    std::puts("edits:");
    for (auto [name, value] : {std::pair{"server.port", "8080"}, {"server.workers", "8"}}) {
        tovik::edit_result edit = config.set(name, value);
        if (!edit) {
            std::printf("%s:%zu:%zu: %s\n", path, edit.place.line, edit.place.column,
                        edit.message.c_str());
            return 1;
        }
    }
    std::printf("port %d, workers %d\n", tovik::value_or(config.find("server.port"), 0),
                tovik::value_or(config.find("server.workers"), 0));
    std::puts("new text:");
    print(config.text());
    return 0;
}
