// The new text of a file after one value is set or removed, worked out on
// text alone: no file, no terminal. An edit is made only when it changes
// nothing but what was asked, as this dialect reads the text and as `check`
// judges its writer's intent:
//   - the new text gives the name the new value (no value, for a removal),
//     and every other node of the tree and every other record reads exactly
//     as before, in the same order;
//   - the findings of the new text are those of the old text less those on
//     the lines the edit replaced or removed, and a finding that spans lines
//     stops any edit of its lines.
// Otherwise the edit is refused with the place in the old text that stops it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace daduzozi_cli {

struct EditRequest {
    std::string_view name;                 // a tree path, as `get` takes it
    std::optional<std::string_view> value; // the value to set; none to remove
    std::string_view under;                // --under PATH, empty for none
    bool replace = false;                  // --replace
    bool all = false;                      // removal: every record of the name
};

enum class EditOutcome {
    edited,    // `text` is the new text (it may equal the old one)
    not_found, // nothing to remove: `get` has no value for the name
    refused,   // the text must stay as it is, for the reason below
};

struct EditResult {
    EditOutcome outcome = EditOutcome::refused;
    std::string text;
    // A refusal: the byte of the old text that stops the edit, the kind of
    // the `check` finding there (nullptr when none applies), and why.
    std::size_t offset = 0;
    const char *kind = nullptr;
    std::string message;
};

// Works out the edit of `text`. Throws std::bad_alloc when memory runs out,
// also inside a parse, so that no decision is taken on a partial parse.
EditResult edit_text(std::string_view text, const EditRequest &request);

} // namespace daduzozi_cli
