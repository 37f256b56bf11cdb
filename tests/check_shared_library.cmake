# Checks that the shared library LIBRARY exports exactly the public functions
# and needs nothing at run time but the C library: an ELF shared object read
# with nm and readelf, or a Windows DLL read with OBJDUMP (a MinGW-w64 objdump).
# Usage: cmake -DLIBRARY=path/to/libdaduzozi.so -P check_shared_library.cmake
#        cmake -DLIBRARY=libdaduzozi.dll -DOBJDUMP=x86_64-w64-mingw32-objdump -P ...

set(expected
    tovik_add_subnode tovik_add_valuenode tovik_deinit tovik_find_key tovik_find_tree_node
    tovik_free_tree_node tovik_init tovik_kv_iter tovik_kv_tree_iter tovik_parse_data
    tovik_parse_data_ex)

function(run_tool output)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGV1} failed on ${LIBRARY}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

# The names of the export table, and the DLLs imported, which must be the C
# runtime and the kernel that every Windows program loads.
function(read_dll exported_out needed_out)
  run_tool(headers ${OBJDUMP} -p ${LIBRARY})
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${headers}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
  set(exported)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE ".*\\] " "" name "${row}")
    list(APPEND exported ${name})
  endforeach()
  string(REGEX MATCHALL "DLL Name: [^\n]+" needed "${headers}")
  if(NOT needed STREQUAL "DLL Name: KERNEL32.dll;DLL Name: msvcrt.dll")
    message(FATAL_ERROR "run-time dependencies beyond the C runtime: ${needed}")
  endif()
  set(${exported_out} ${exported} PARENT_SCOPE)
  set(${needed_out} ${needed} PARENT_SCOPE)
endfunction()

# The defined dynamic symbols, and the libraries needed, which must be the C
# library alone, with the SONAME that the install links to.
function(read_elf exported_out needed_out)
  run_tool(symbols nm -D --defined-only ${LIBRARY})
  string(REGEX MATCHALL "[^ \n]+\n" lines "${symbols}")
  set(exported)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" name)
    list(APPEND exported ${name})
  endforeach()
  run_tool(dynamic readelf -d ${LIBRARY})
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
  string(REGEX MATCH "Library soname: \\[libdaduzozi\\.so\\.[0-9]+\\]" soname "${dynamic}")
  if(NOT needed STREQUAL "Shared library: [libc.so.6]")
    message(FATAL_ERROR "run-time dependencies beyond the C library: ${needed}")
  endif()
  if(NOT soname)
    message(FATAL_ERROR "no SONAME libdaduzozi.so.N")
  endif()
  set(${exported_out} ${exported} PARENT_SCOPE)
  set(${needed_out} "${needed}; ${soname}" PARENT_SCOPE)
endfunction()

if(LIBRARY MATCHES "\\.dll$")
  read_dll(exported needed)
else()
  read_elf(exported needed)
endif()
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  exported: ${exported}")
endif()
message(STATUS "exports: ${exported}; needs: ${needed}")
