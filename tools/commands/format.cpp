// daduzozi format: the tree of the input written back as INI text that
// parses to the same tree. What the tree leaves out of the input (a later
// record of a name already filed, a record that a longer name hides) and
// every other misreading check finds is reported on standard error, so that
// nothing is dropped silently.
#include <unistd.h>

#include "commands.hpp"
#include "finding_text.hpp"
#include "reading.hpp"

namespace daduzozi_cli {
namespace {

void report_findings(const LoadedInputs &inputs, const char *file, std::uint32_t flags) {
    std::vector<tovik::finding> found = tovik::find_findings(inputs.source_text(), inputs.config(),
                                                             inputs.source_positions(), flags);
    Output err(STDERR_FILENO);
    for (const tovik::finding &finding : found)
        write_finding_line(err, file, finding);
    err.finish();
}

} // namespace

ExitStatus run_format(const Options &options) {
    LoadedInputs inputs(options);
    Keep keep;
    keep.source = true;
    if (!inputs.load(options, keep))
        return exit_failure;
    const char *file = inputs_of(options).files[0];
    report_findings(inputs, file, options.replace ? TOVIK_FLAG_REPLACE : 0);
    tovik::result<std::string, tovik::write_error> text = tovik::to_text(inputs.config());
    if (!text) {
        const tovik::write_error &error = text.error();
        report_quoting(display_name(file), "\"" + error.path + "\": " + error.message);
        return exit_failure;
    }
    Output &out = standard_output();
    out.write(text->data(), text->size());
    return finish_output(out, exit_ok);
}

} // namespace daduzozi_cli
