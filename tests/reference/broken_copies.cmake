# Copies of the library with one deliberate fault each, in the fast paths that
# the literal reference parser checks: the filing index, the remembered path,
# the sibling walks and the scanner. Each copy is linked with the differential
# tests, which must fail on it. A copy they pass would be a fault they cannot
# see.
#
# daduzozi_broken_copy(name file before after tests [PORTABLE]): src/ with the
# one occurrence of `before` in `file` replaced by `after`, checked by the
# differential tests that the gtest filter `tests` selects. PORTABLE builds
# the copy without SIMD code, for a fault in the byte-at-a-time path;
# WITHOUT_AVX2 keeps SSE2 as the widest unit on x86-64. LABEL replaces the
# test label broken_copies, for a suite that cross-built runs pick.
function(daduzozi_broken_copy name file before after tests)
  cmake_parse_arguments(PARSE_ARGV 5 arg "PORTABLE;WITHOUT_AVX2" "LABEL" "")
  if(NOT arg_LABEL)
    set(arg_LABEL broken_copies)
  endif()
  set(source ${PROJECT_SOURCE_DIR}/src)
  file(READ ${source}/${file} text)
  string(FIND "${text}" "${before}" first)
  string(FIND "${text}" "${before}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "broken copy ${name}: src/${file} must hold \"${before}\" exactly once")
  endif()
  string(REPLACE "${before}" "${after}" text "${text}")

  # Written through configure_file, so that a copy is only rebuilt when its
  # source changes; every file of src/ is a dependency of the configure step.
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/broken/${name})
  file(WRITE ${copy}/staged/${file} "${text}")
  configure_file(${copy}/staged/${file} ${copy}/src/${file} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source}/${file})
  file(GLOB others RELATIVE ${source} ${source}/*)
  list(REMOVE_ITEM others ${file})
  foreach(other IN LISTS others)
    configure_file(${source}/${other} ${copy}/src/${other} COPYONLY)
  endforeach()

  daduzozi_library(tovik_broken_${name} STATIC SOURCE_DIR ${copy}/src)
  set_target_properties(tovik_broken_${name} PROPERTIES OUTPUT_NAME tovik_broken_${name})
  if(arg_PORTABLE)
    target_compile_definitions(tovik_broken_${name} PRIVATE TOVIK_NO_SIMD)
  endif()
  if(arg_WITHOUT_AVX2)
    target_compile_definitions(tovik_broken_${name} PRIVATE TOVIK_NO_AVX2)
  endif()
  add_executable(tovik_broken_${name}_tests)
  target_link_libraries(tovik_broken_${name}_tests PRIVATE tovik_differential_objects
                                                           tovik_broken_${name} GTest::gtest_main)
  add_test(NAME broken_copy.${name}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tovik_broken_${name}_tests>
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DTESTS=${tests} -P
                   ${CMAKE_CURRENT_SOURCE_DIR}/expect_caught.cmake)
  set_tests_properties(broken_copy.${name} PROPERTIES LABELS ${arg_LABEL})
endfunction()

set(long_lists "Differential.LongSiblingLists*")

# A node that a replacement releases keeps its place in its bucket.
daduzozi_broken_copy(released_node_stays_indexed filing.hpp
  "        leave(node);\n        tovik_list *next" "        restore_fields(node);\n        tovik_list *next"
  ${long_lists})
# A refused block ends the filing without giving the lent fields back.
daduzozi_broken_copy(fields_kept_after_refusal filing.hpp
  "            break;\n    index.restore_all();" "            return;\n    index.restore_all();"
  ${long_lists})
# A new entry goes before the equal ones, so a later duplicate is found first.
daduzozi_broken_copy(duplicates_out_of_order filing.hpp
  "place.step(node, compare(key, node) < 0);" "place.step(node, compare(key, node) <= 0);"
  ${long_lists})
# A search that ends on the entry before its key takes the top of the right
# subtree for the next entry instead of that subtree's leftmost.
daduzozi_broken_copy(next_entry_not_leftmost filing.hpp
  "            splay(right_of(top), not_before);\n" "" ${long_lists})
# A lookup that goes deep answers that nothing matched.
daduzozi_broken_copy(deep_search_misses filing.hpp
  "            place = Place{};\n        }\n        return found;"
  "            return nullptr;\n        }\n        return found;" ${long_lists})
# The new top of a splayed tree drops its left subtree: the entries there are
# lost to every later search and never given their fields back.
daduzozi_broken_copy(splay_drops_left_subtree filing.hpp
  "    put(before, at(left_of(top)));" "    put(before, nullptr);" ${long_lists})
# A new first entry at the end of a long edge goes on top as if it were the last.
daduzozi_broken_copy(first_entry_on_top_as_last filing.hpp
  "put(place.turned_left ? right_of(node) : left_of(node), at(place.head));"
  "put(left_of(node), at(place.head));" ${long_lists})
# An entry whose place is deep goes before the splayed neighbour even when it
# comes after it.
daduzozi_broken_copy(deep_entry_on_wrong_side filing.hpp
  "            if (compare(key, top) < 0) {" "            if (true) {" ${long_lists})
# A search remembers its turns the wrong way round, so a new last entry at
# the end of a long edge goes on top as the first and one in the middle on top.
daduzozi_broken_copy(turns_swapped filing.hpp
  "(left ? turned_left : turned_right) = true;" "(left ? turned_right : turned_left) = true;"
  ${long_lists})
# Names of one length that share their first and last eight bytes compare
# equal in the index.
daduzozi_broken_copy(middle_words_not_compared filing.hpp
  "for (size_t at = 0; at < tail; at += sizeof(uint64_t))"
  "for (size_t at = tail; at < tail; at += sizeof(uint64_t))" ${long_lists})
# Names of three bytes that differ only in their middle byte compare equal.
daduzozi_broken_copy(short_names_by_ends_only filing.hpp
  "uint64_t(p[len / 2]) << 8" "uint64_t(p[0]) << 8" ${long_lists})
# When the frontier node is released, no node takes its place.
daduzozi_broken_copy(frontier_not_moved filing.hpp
  "            enter(as_node(next), kFrontier);" "            (void)next;" ${long_lists})
# The allocate callback of a record sees the working fields of an older state:
# for a line that the handlers take, and for one taken at once.
daduzozi_broken_copy(fields_stale_at_record scanner.hpp
  "        store();\n        return append_record" "        return append_record"
  "Differential/TrickyText.*")
daduzozi_broken_copy(fields_stale_at_line_taken_at_once scanner.hpp
  "write_fields(line.value_end, EMIT, token, token_len, value, value_len);"
  "store();"
  "Differential/TrickyText.*" LABEL block_broken_copies)
# Faults in the scanner's blocks of 64 bytes, one per unit that classifies
# them and one in the walk from block to block.
set(block_tests "Differential.BlockEdges")
include(CheckCXXSymbolExists)
check_cxx_symbol_exists(__x86_64__ "cstddef" DADUZOZI_COMPILER_HAS_X86_64)
check_cxx_symbol_exists(__aarch64__ "cstddef" DADUZOZI_COMPILER_HAS_AARCH64)
if(DADUZOZI_COMPILER_HAS_X86_64 AND NOT DADUZOZI_PORTABLE)
  # With SSE2 as the widest unit, CR is no longer a blank (0x09-0x0C, not 0x0D).
  daduzozi_broken_copy(sse2_blocks_miss_carriage_return block_classes.hpp
    "_mm_set1_epi8(4)), offset)" "_mm_set1_epi8(3)), offset)" ${block_tests} WITHOUT_AVX2)
  # The count of trailing zeros on x86-64 finds the highest stop of a block
  # instead of the lowest.
  daduzozi_broken_copy(highest_stop_taken scanner.hpp
    "tzcnt %1, %0" "bsr %1, %0" ${block_tests})
  # A fault of the AVX2 unit, which only a CPU that has it runs.
  set(cpu_facts "")
  if(EXISTS /proc/cpuinfo)
    file(READ /proc/cpuinfo cpu_facts LIMIT 65536)
  endif()
  if(cpu_facts MATCHES " avx2 ")
    # With AVX2, the lookups find nothing in the second sixteen lanes of each
    # half: bytes at offsets 16-31 and 48-63 are of no class but "=", the
    # quote and "]".
    daduzozi_broken_copy(avx2_lookup_upper_lanes_empty block_classes.hpp
      "lanes.of[member & 15] = lanes.of[16 + (member & 15)] = member;"
      "lanes.of[member & 15] = member;" ${block_tests})
  endif()
endif()
if(DADUZOZI_COMPILER_HAS_AARCH64 AND NOT DADUZOZI_PORTABLE)
  # With NEON, the last lane of every sixteen weighs nothing: a byte at
  # offsets 15, 31, 47 or 63 of a block is of no class.
  daduzozi_broken_copy(neon_second_eight_as_first block_classes.hpp
    "{1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128}"
    "{1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 0}" ${block_tests}
    LABEL block_broken_copies)
endif()
# The search for a name's last dot, eight bytes at a time from the end,
# leaves out the front that is shorter than eight bytes.
daduzozi_broken_copy(last_dot_front_unsearched filing.hpp
  "    while (len != 0 && name[len - 1] != '.')\n        --len;\n    return len;"
  "    return 0;" "Differential/TrickyText.*")
# A dot in the first byte of a word of eight is not seen.
daduzozi_broken_copy(last_dot_first_byte_of_word_unseen filing.hpp
  "return (other - ones) & ~other & (ones * 0x80);"
  "return (other - ones) & ~other & ((ones * 0x80) >> 8);" "Differential/TrickyText.*")
# Two paths compared eight bytes at a time are taken to differ first one
# byte after they do.
daduzozi_broken_copy(paths_differ_one_byte_late filing.hpp
  "return i + lowest_set_byte(differ);" "return i + lowest_set_byte(differ) + 1;"
  "Differential/TrickyText.*")
# Byte at a time, the byte 64 bytes before the end of the buffer never ends
# a run. A build with vector blocks never compiles this code.
daduzozi_broken_copy(bytes_miss_one_before_end scanner.hpp
  "        while (p != end_ && !(run_end_table.of[*p] >> stop & 1))"
  "        while (p != end_ && (!(run_end_table.of[*p] >> stop & 1) || end_ - p == 64))"
  ${block_tests} PORTABLE)
# A run that ends on the first byte of the next block is taken to go on.
daduzozi_broken_copy(next_block_first_byte_unseen scanner.hpp
  "            p = block_;" "            p = block_ + 1;" ${block_tests}
  LABEL block_broken_copies)
# In the last, shorter block, the first byte past the end of the buffer ends
# runs like a byte of the buffer.
daduzozi_broken_copy(byte_past_end_stops scanner.hpp
  "stop &= in_buffer;" "stop &= in_buffer | (in_buffer + 1);" ${block_tests}
  LABEL block_broken_copies)
# Key lines read at once, run after run. A line whose value ends a blank
# before the end of the buffer is taken, so the pass ends in LINE_START
# instead of EMIT.
daduzozi_broken_copy(line_taken_to_end_of_buffer scanner.hpp
  "return run_end<AT_LINE_END>(line.line_end) &&"
  "return (run_end<AT_LINE_END>(line.line_end) || true) &&" ${block_tests}
  LABEL block_broken_copies)
# A quote after a backslash closes a quoted value read at once.
daduzozi_broken_copy(escaped_quote_closes_value scanner.hpp
  "line.value_end[-1] == '\\\\'" "false" "Differential/TrickyText.*"
  LABEL block_broken_copies)
# When "=" is the last byte of a block, the value's search skips the first
# byte of the next.
daduzozi_broken_copy(value_after_block_edge_skipped scanner.hpp
  "p = next<stop>(p + 1);" "p = next<stop>(p + 2);" ${block_tests}
  LABEL block_broken_copies)
# A line that is left to the handlers after its runs went on into the next
# block leaves that block in hand, not the one where the line starts.
daduzozi_broken_copy(line_left_in_next_block scanner.hpp
  "if (block_ != block)\n                    classify_block(block);"
  "if (block_ != block)\n                    (void)block;" ${block_tests}
  LABEL block_broken_copies)
# The next record starts below a shared prefix that does not end at a dot.
daduzozi_broken_copy(path_prefix_not_at_dot filing.hpp
  "    return path_len_of(a, first_difference(a, b, n));" "    return first_difference(a, b, n);"
  "Differential/TrickyText.*")
# Paths of four to seven bytes are compared by their last four bytes only.
daduzozi_broken_copy(short_paths_by_tail_only filing.hpp
  "return half_word_at(a) == half_word_at(b) &&\n"
  "return true &&\n" "Differential/TrickyText.*")
# Paths of eight bytes or more are compared by their last eight bytes only.
daduzozi_broken_copy(path_words_skipped filing.hpp
  "            if (word_at(a + i) != word_at(b + i))\n                return false;"
  "            if (false)\n                return false;" "Differential/TrickyText.*")
# A match seen from the back is taken before the front walk has passed the
# nodes ahead of it, so a later duplicate wins over the first.
daduzozi_broken_copy(back_match_taken_at_once tree.hpp
  "            back_match = as_node(back);"
  "            return {as_node(back), 2 * rounds + 2};"
  "Differential.CallerDuplicatesInShortLists")
# Names of four to seven bytes are told apart by their last four bytes only.
daduzozi_broken_copy(short_names_by_tail_only tree.hpp
  "half_word_at(name + head) &&\n               half_word_at(own) == half_word_at(name);"
  "half_word_at(name + head);" "Differential/TrickyText.*")
# Names of eight bytes or more are told apart by their last eight bytes only.
daduzozi_broken_copy(long_names_by_tail_only tree.hpp
  "word_at(name + head) && memcmp(own, name, head) == 0;" "word_at(name + head);"
  "Differential/TrickyText.*")
# A text of 33 bytes, one past the widest pair of overlapping moves, is copied
# by two moves of 16 that leave its middle byte out: in a record's key or
# value, and in the names and values of the nodes filed from them.
daduzozi_broken_copy(copy_middle_byte_left_out blocks.hpp
  "else if (len <= 32)" "else if (len <= 33)" "Differential*")
# A node filed from a record with an empty value gets no area for that value's
# terminating byte.
daduzozi_broken_copy(empty_value_without_area tree.hpp
  "(value ? text_area(value_len) : 0)" "(value_len ? text_area(value_len) : 0)" "Differential*")
# Going up the remembered path, only one dot is skipped between two segments,
# so a path with an empty segment goes up by the wrong nodes.
daduzozi_broken_copy(ancestor_skips_one_dot filing.hpp
  "        while (len > shared && path[len - 1] == '.')\n            --len;"
  "        if (len > shared && path[len - 1] == '.')\n            --len;" "Differential*")
# A record whose path is a prefix of the last one's keeps the last one's path,
# so the key after a dotted key is filed under that key's path node.
daduzozi_broken_copy(prefix_path_kept filing.hpp
  "(shared != path_len || shared != last_.len)" "(shared != path_len)" "Differential*")
