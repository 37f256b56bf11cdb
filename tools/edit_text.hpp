// The new text of a file after one value is set or removed. Every decision
// comes from parsing with the library: which record `get` answers from, how
// a value can be written so that it reads back, and whether the whole new
// text reads as the old one but for the one change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace daduzozi_cli {

struct EditRequest {
    std::string_view name;                 // a tree path, as `get` takes it
    std::optional<std::string_view> value; // the value to set; none to remove
    std::string_view under;                // --under PATH, empty for none
    bool replace = false;                  // --replace
};

enum class EditOutcome {
    edited,    // `text` is the new file (it may equal the old one)
    not_found, // nothing to remove: `get` has no value for the name
    refused,   // `reason` says why; the file must stay as it is
};

struct EditResult {
    EditOutcome outcome = EditOutcome::refused;
    std::string text;
    const char *reason = nullptr;
};

// Works out the edit of `text`. Throws std::bad_alloc when memory runs out,
// also inside a parse, so that no decision is taken on a partial parse.
EditResult edit_text(std::string_view text, const EditRequest &request);

} // namespace daduzozi_cli
