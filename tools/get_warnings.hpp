// get never cuts silently: when `check` warns on the record that answers
// (its value ended at a blank, text after its closing quote was ignored,
// ...), the value is still printed, and the warning goes to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "command_line.hpp"
#include "input.hpp"
#include "tovik.hpp"

namespace daduzozi_cli {

// The inputs of one get, kept after their parse, with the records each one
// made: the texts are checked again only for the records that answer.
class LoadedTexts {
  public:
    // `bytes` made the `records` records that follow those of the earlier
    // texts in the context.
    void add(const char *path, std::unique_ptr<InputBytes> bytes, std::size_t records);
    // The only text, which `config` holds exactly, parsed at the root with
    // the flags of the command; `where` are the sources of its records.
    void add_parsed(const char *path, std::unique_ptr<InputBytes> bytes,
                    const tovik::context &config, std::unique_ptr<tovik::positions> where);

    // Writes "FILE:LINE:COLUMN: warning: MESSAGE" on standard error for
    // each warning of check that lies on one of the records `answering`
    // (numbered in list order): from the record's key to the end of the line
    // its value ends on. Returns how many were written, or -1 when a text
    // could not be checked for want of memory (reported).
    long warn(const std::vector<std::size_t> &answering, std::uint32_t flags) const;

  private:
    struct Text {
        const char *path;
        std::unique_ptr<InputBytes> bytes;
        std::size_t first_record;
        std::size_t records;
        const tovik::context *parsed = nullptr; // with `where`, when kept
        std::unique_ptr<tovik::positions> where;
    };
    long warn_in(const Text &text, const std::vector<std::size_t> &local,
                 std::uint32_t flags) const;
    long warn_on(const Text &text, const std::vector<std::size_t> &local, std::uint32_t flags,
                 const tovik::context &config, const tovik::positions &where) const;

    std::vector<Text> texts_;
    std::size_t records_ = 0;
};

// The records that answer get: every record named exactly NAME for --all;
// otherwise the one whose value the node NAME holds (the first record filed
// at that path, or the last with --replace), or none.
std::vector<std::size_t> records_answering(const tovik::context &config, const Options &options);

} // namespace daduzozi_cli
