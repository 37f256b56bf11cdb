/*
 * Adds one origin per parsed record, pairing the file with the line of the record's key.
 */
#include "record_origins.hpp"

namespace daduzozi_cli {

void RecordOrigins::add(const char *file, const tovik::positions &where) {
    for (const tovik::record_source &source : where)
        origins_.push_back({file, source.key.line});
}

} // namespace daduzozi_cli
