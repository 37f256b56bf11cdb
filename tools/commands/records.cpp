// daduzozi records: every record in file order.
#include "commands.hpp"
#include "reading.hpp"

namespace daduzozi_cli {

ExitStatus run_records(const Options &options) {
    LoadedInputs inputs(options);
    Keep keep;
    // Record origins are kept only when --line-numbers is given.
    keep.origins = options.line_numbers;
    if (!inputs.load(options, keep))
        return exit_failure;
    Output &out = standard_output();
    // Records print escaped unless the options choose another text form.
    print_records(out, inputs.config(), form_of(options, TextForm::escaped), inputs.origins());
    return finish_output(out, exit_ok);
}

} // namespace daduzozi_cli
