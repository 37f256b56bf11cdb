// daduzozi get: the value of one node, or of every record of one name, as
// its bytes or, with --type, in the canonical form of a bool, an integer or
// a double.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "commands.hpp"
#include "reading.hpp"

namespace daduzozi_cli {
namespace {

// `text` read as `type`, written as that type writes its values: true or
// false, a decimal integer, the shortest double that reads back the same.
tovik::result<std::string> canonical(std::string_view text, ValueType type) {
    if (type == ValueType::boolean) {
        tovik::result<bool> read = tovik::value<bool>(text);
        if (!read)
            return read.error();
        return std::string(*read ? "true" : "false");
    }
    if (type == ValueType::integer) {
        tovik::result<long long> read = tovik::value<long long>(text);
        if (!read)
            return read.error();
        return std::to_string(*read);
    }
    tovik::result<double> read = tovik::value<double>(text);
    if (!read)
        return read.error();
    char digits[32]; // the longest shortest form, as -2.2250738585072014e-308, is 24
    std::to_chars_result made = std::to_chars(digits, digits + sizeof digits, *read);
    return std::string(digits, made.ptr);
}

// The values that get prints: each record's value (index in list order,
// text as it is or in its canonical form), or none found.
struct Answer {
    std::size_t index;
    std::string_view value;
    bool placed; // the record that holds the value is known
};

// Every record named exactly NAME for --all; otherwise the value of the
// node NAME, from the record that holds it.
std::vector<Answer> answers_of(const tovik::context &config, const Options &options,
                               const std::vector<std::size_t> &answering) {
    if (!options.all) {
        std::optional<std::string_view> value = config.find(options.name).value();
        if (!value)
            return {};
        if (answering.empty())
            return {{0, *value, false}};
        return {{answering.front(), *value, true}};
    }
    std::vector<Answer> answers;
    std::size_t index = 0;
    auto wanted = answering.begin();
    for (tovik::record record : config.records()) {
        if (wanted != answering.end() && *wanted == index) {
            answers.push_back({index, record.value(), true});
            ++wanted;
        }
        ++index;
    }
    return answers;
}

// FILE:LINE:COLUMN of the answer's value, or NAME when its record is not
// known.
std::string place_of(const Answer &answer, const LoadedInputs &inputs, const Options &options) {
    if (!answer.placed)
        return options.name;
    const RecordOrigins &origins = *inputs.origins();
    return std::string(origins.file(answer.index)) + ":" +
           std::to_string(origins.value_line(answer.index)) + ":" +
           std::to_string(origins.value_column(answer.index));
}

// Each answer in the canonical form of --type, all before any is printed;
// false, reporting the place of the first value that does not convert, when
// one does not.
bool convert_all(std::vector<Answer> &answers, std::vector<std::string> &converted,
                 const LoadedInputs &inputs, const Options &options) {
    for (const Answer &answer : answers) {
        tovik::result<std::string> made = canonical(answer.value, options.type);
        if (!made) {
            report_quoting(place_of(answer, inputs, options), made.error().message);
            return false;
        }
        converted.push_back(*std::move(made));
    }
    for (std::size_t at = 0; at < answers.size(); ++at)
        answers[at].value = converted[at];
    return true;
}

ExitStatus print_default(Output &out, const Options &options, char end) {
    if (!options.default_value)
        return exit_not_found;
    std::string converted;
    std::string_view shown = options.default_value;
    if (options.type != ValueType::none) {
        tovik::result<std::string> made = canonical(shown, options.type);
        if (!made) {
            report_quoting("--default", made.error().message);
            return exit_failure;
        }
        converted = *std::move(made);
        shown = converted;
    }
    out.write(shown.data(), shown.size());
    out.put(end);
    return exit_ok;
}

// Answered from the tree, so that --replace and --under apply, except for
// --all: every record of that name, as git config --get-all lists them.
ExitStatus print_get(Output &out, const LoadedInputs &inputs, const Options &options) {
    const tovik::context &config = inputs.config();
    std::vector<std::size_t> answering = records_answering(config, options);
    long warnings = inputs.texts().warn(answering, options.replace ? TOVIK_FLAG_REPLACE : 0);
    if (warnings < 0)
        return exit_failure;
    if (warnings > 0 && options.strict)
        return exit_misread;
    char end = options.null_end ? '\0' : '\n';
    std::vector<Answer> answers = answers_of(config, options, answering);
    if (answers.empty())
        return print_default(out, options, end);
    std::vector<std::string> converted;
    if (options.type != ValueType::none && !convert_all(answers, converted, inputs, options))
        return exit_failure;
    TextForm form = form_of(options, TextForm::raw);
    const RecordOrigins *origins = options.line_numbers ? inputs.origins() : nullptr;
    for (const Answer &answer : answers)
        print_record_value(out, answer.value, form, end, origins, answer.index);
    return exit_ok;
}

// The types of --type, as git config names them.
const struct {
    const char *name;
    ValueType type;
} type_names[] = {
    {"bool", ValueType::boolean},
    {"int", ValueType::integer},
    {"double", ValueType::floating},
};

} // namespace

bool get_fits(Options &options) {
    if (options.all && options.under)
        return misfit("--all", "records carry no --under path");
    if (options.line_numbers && !options.all)
        return misfit("--line-numbers", "applies to records and get --all only");
    if (!options.type_name)
        return true;
    for (const auto &known : type_names) {
        if (std::strcmp(options.type_name, known.name) == 0) {
            options.type = known.type;
            return true;
        }
    }
    return misfit(options.type_name, "unknown type: bool, int or double");
}

ExitStatus run_get(const Options &options) {
    LoadedInputs inputs(options);
    Keep keep;
    keep.origins = options.line_numbers || options.type != ValueType::none;
    keep.texts = true;
    if (!inputs.load(options, keep))
        return exit_failure;
    Output &out = standard_output();
    return finish_output(out, print_get(out, inputs, options));
}

} // namespace daduzozi_cli
