// tovik.hpp - C++17 layer over the daduzozi C interface (tovik.h).
//
// Header-only and built on the public C functions and record fields alone.
// Everything here is inline and allocation-free except `tovik::index` and
// `tovik::positions`, so a call costs what the C call costs. Nothing throws and nothing needs RTTI:
// failures come back as `false` or as an empty view, exactly where the C
// call returns an error code or a null pointer.
//
//     tovik::context config;                 // malloc/free
//     config.parse("[net]\nport = 80\n");
//     for (tovik::record r : config.records())
//         use(r.name(), r.value());          // "net.port", "80"
//     if (tovik::node port = config.find("net.port"))
//         use(*port.value());                // "80"
//
// Texts are `std::string_view`s of the full stored length: a NUL byte inside
// a name or value is part of it. Views (record, node) and the texts they give
// stay valid until their record or node is released; ranges and iterators
// also end when their context is moved, because list ends are inside it.
// Releasing a node ends the iterators that stand on it or in its subtree and
// no others (context::free_node(iterator) releases while iterating); adding
// ends none. A temporary context hands out no range, view or index: those
// calls are deleted for rvalues.
//
// The layer is split by job under tovik/; this header brings in every part.
#ifndef TOVIK_HPP
#define TOVIK_HPP

#include "tovik/views.hpp"
#include "tovik/positions.hpp"
#include "tovik/context.hpp"
#include "tovik/index.hpp"
#include "tovik/findings.hpp"
#include "tovik/document.hpp"

// Typed values and the writer build on the views above.
#include "tovik/value.hpp"
#include "tovik/writer.hpp"

#endif // TOVIK_HPP
