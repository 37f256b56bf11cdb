// Checks of record positions against the text they came from, shared by the
// tests and the fuzzer: each source must name the bytes its record was
// copied from, at the line and column of a plain count of line ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tovik.hpp"

namespace tovik_test {

// The places of a text by a plain count: where each line starts. Lines end
// at LF, at CR LF, and at a CR alone; a leading byte order mark is not part
// of line 1.
class LineStarts {
  public:
    explicit LineStarts(std::string_view text) {
        starts_.push_back(text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
        for (std::size_t i = starts_[0]; i < text.size(); ++i) {
            bool cr_alone = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
            if (text[i] == '\n' || cr_alone)
                starts_.push_back(i + 1);
        }
    }

    // "LINE:COLUMN" of a byte offset.
    std::string place(std::size_t offset) const {
        auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
        std::size_t line = static_cast<std::size_t>(after - starts_.begin());
        return std::to_string(line) + ":" + std::to_string(offset - after[-1] + 1);
    }

  private:
    std::vector<std::size_t> starts_;
};

inline std::string place_of(const tovik::text_place &p) {
    return std::to_string(p.line) + ":" + std::to_string(p.column);
}

// "" when `where` holds one source per record of `config` made from `text`
// (all of them: the context held nothing before), each agreeing with the
// text; otherwise what disagrees first.
inline std::string source_mismatch(std::string_view text, const tovik::context &config,
                                   const tovik::positions &where) {
    LineStarts lines(text);
    std::size_t at = 0;
    for (tovik::record r : config.records()) {
        if (at == where.size())
            return "a record has no source";
        const tovik::record_source &s = where[at++];
        std::string name;
        if (s.section_len != 0)
            name = std::string(text.substr(s.section.offset, s.section_len)) + ".";
        name += text.substr(s.key.offset, s.key_len);
        if (s.record != r)
            return "sources out of record order";
        if (r.name() != name)
            return "the section and key do not spell the name " + name;
        if (r.value() != text.substr(s.value.offset, s.value_len))
            return "the value is not the record's";
        if (s.value_end != s.value.offset + s.value_len)
            return "the value does not end at value_end";
        if (s.quoted != (s.value.offset != 0 && text[s.value.offset - 1] == '"'))
            return "quoted does not match the byte before the value";
        bool places_agree =
            lines.place(s.key.offset) == place_of(s.key) &&
            lines.place(s.value.offset) == place_of(s.value) &&
            (s.section_len == 0 || lines.place(s.section.offset) == place_of(s.section));
        if (!places_agree)
            return "a line or column is off for " + name;
    }
    return at == where.size() ? "" : "a source has no record";
}

} // namespace tovik_test
