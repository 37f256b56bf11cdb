# The literal reference parser, shared by the differential tests and the
# benchmarks (which time it beside the library). Include it from any
# directory; it defines the target once.
if(NOT TARGET tovik_reference)
  add_library(tovik_reference STATIC ${CMAKE_CURRENT_LIST_DIR}/reference_parser.cpp)
  target_link_libraries(tovik_reference PUBLIC daduzozi)
  target_include_directories(tovik_reference PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                                                    ${CMAKE_CURRENT_LIST_DIR}/../support)
endif()
