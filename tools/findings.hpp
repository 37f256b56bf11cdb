// What `daduzozi check` reports about one text: each place where the dialect
// reads it otherwise than its writer most likely meant, or drops some of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tovik.hpp"

namespace daduzozi_cli {

enum class Severity { warning, note };

struct Finding {
    std::size_t offset; // the byte of the text the finding points at
    Severity severity;
    const char *kind;    // a stable identifier, for tools
    std::string message; // may quote any bytes of the text; escaped when written
    const char *hint;    // what to write instead
};

// True for a finding about text that runs over more than one line: a key
// that takes a later "=", a header passed over or without its "]", a quote or
// header never closed. An edit cannot tell which of those lines its writer
// meant.
bool spans_lines(const Finding &finding);

// A section header that starts a section, as the parser read it.
struct SectionHeader {
    std::size_t offset;    // its "["
    std::size_t end;       // where the line of its "]" ends
    std::string_view name; // the section it starts; empty when it ends the section
    bool cut;              // the parser cut its name short (a header-name-cut finding)
};

// What `check` sees in the text of one parse, in text order: its warnings,
// and its section headers. The notes on hidden records are left out: they
// follow from the records and the tree alone, and finding them costs far
// more memory than the parse.
struct TextReading {
    std::vector<Finding> findings;
    std::vector<SectionHeader> headers;
};

// `config` holds exactly the parse of `text` (at the root) that filled
// `where`.
TextReading read_text(std::string_view text, const tovik::context &config,
                      const tovik::positions &where);

// The findings of `text`, warnings and notes, in text order; where a warning
// stands, no note repeats its cause. `config` holds exactly the parse of
// `text` (with `flags`, at the root) that filled `where`.
std::vector<Finding> find_findings(std::string_view text, const tovik::context &config,
                                   const tovik::positions &where, std::uint32_t flags);

// The notes for the records of `where` that the tree of `config` does not
// show, appended to `found`.
void find_hidden_records(const tovik::context &config, const tovik::positions &where,
                         std::uint32_t flags, std::vector<Finding> &found);

// `text` in double quotes, cut short when long, for a message.
std::string quoted(std::string_view text);

} // namespace daduzozi_cli
