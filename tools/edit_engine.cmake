# The edit engine of set and unset, with the findings of check that it
# judges an edit by: text in, new text or a refusal out, no file calls. The
# command links it, and so does the edit fuzz target with its own
# instrumentation.
set(daduzozi_edit_engine_sources ${CMAKE_CURRENT_LIST_DIR}/edit_text.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/findings.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/hidden_records.cpp)
