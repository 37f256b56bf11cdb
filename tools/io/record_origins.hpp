// Where each record of the loaded files came from, for output that names
// its file and line.
#pragma once

#include <cstddef>
#include <vector>

#include "tovik.hpp"

namespace daduzozi_cli {

// One entry per record, in record order: the files are parsed one after
// the other into one context, so the i-th entry is the i-th record's.
class RecordOrigins {
  public:
    // Adds the records of one parse of `file` ("-" for standard input).
    void add(const char *file, const tovik::positions &where);

    // The file and line of the record numbered `index` in list order.
    const char *file(std::size_t index) const { return origins_[index].file; }
    std::size_t line(std::size_t index) const { return origins_[index].line; }

  private:
    struct Origin {
        const char *file;
        std::size_t line;
    };
    std::vector<Origin> origins_;
};

} // namespace daduzozi_cli
