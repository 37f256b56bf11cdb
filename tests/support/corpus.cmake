# The deterministic corpora as a library of their own, shared by the tests and
# the benchmarks. Include it from any directory; it defines the target once.
if(NOT TARGET daduzozi_corpus)
  add_library(daduzozi_corpus STATIC ${CMAKE_CURRENT_LIST_DIR}/corpus.cpp)
  target_include_directories(daduzozi_corpus PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  set_target_properties(daduzozi_corpus PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
