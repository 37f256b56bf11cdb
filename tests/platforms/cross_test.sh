#!/usr/bin/env bash
# Cross-builds the library with the test programs of some suites for another
# Linux target and runs those suites under qemu-user, which the toolchain
# file names. GoogleTest is built for the target first, from the sources that
# Debian's libgtest-dev ships in /usr/src/googletest.
#
# Usage: cross_test.sh TOOLCHAIN BUILD_DIR SUITE... [-- CTEST_OPTION...]
#   TOOLCHAIN  a file of cmake/toolchains without .cmake (aarch64-linux-gnu)
#   SUITE      a test label: core, differential, differential_corpus,
#              allocation_sweep, hostile_input, fuzz_replay or
#              block_broken_copies (aarch64: broken copies of the scanner's
#              NEON blocks, of its walk between blocks and of the key lines
#              it reads at once)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
toolchain=$source_dir/cmake/toolchains/${1:?usage: cross_test.sh TOOLCHAIN BUILD_DIR SUITE...}.cmake
mkdir -p "${2:?usage: cross_test.sh TOOLCHAIN BUILD_DIR SUITE...}"
build=$(cd "$2" && pwd)
shift 2
[ -f "$toolchain" ] || { echo "no toolchain file $toolchain"; exit 1; }

# The programs whose tests carry each label.
declare -A programs=(
  [core]="tovik_tests"
  [differential]="tovik_differential_tests"
  [differential_corpus]="tovik_differential_corpus_tests"
  [allocation_sweep]="tovik_allocation_sweep_tests"
  [hostile_input]="tovik_hostile_input_tests"
  [fuzz_replay]="fuzz_parse_replay fuzz_ops_replay fuzz_differential_replay fuzz_edit_replay"
  [block_broken_copies]="tovik_broken_neon_second_eight_as_first_tests tovik_broken_next_block_first_byte_unseen_tests tovik_broken_line_taken_to_end_of_buffer_tests tovik_broken_escaped_quote_closes_value_tests tovik_broken_value_after_block_edge_skipped_tests tovik_broken_line_left_in_next_block_tests tovik_broken_byte_past_end_stops_tests tovik_broken_fields_stale_at_line_taken_at_once_tests"
)
suites=()
targets=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  [ -n "${programs[$1]:-}" ] || { echo "unknown suite $1"; exit 1; }
  suites+=("$1")
  read -r -a suite_targets <<<"${programs[$1]}"
  targets+=("${suite_targets[@]}")
  shift
done
[ "${1:-}" = -- ] && shift

googletest_root=$build/googletest-root
if [ ! -f "$googletest_root/usr/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$build/googletest" -j2
  cmake --install "$build/googletest" --prefix "$googletest_root/usr" >/dev/null
fi

cmake -S "$source_dir" -B "$build/daduzozi" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_FIND_ROOT_PATH="$googletest_root" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDADUZOZI_WERROR=ON \
  -DDADUZOZI_BUILD_STATIC=OFF -DDADUZOZI_BUILD_TOOLS=OFF -DDADUZOZI_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build/daduzozi" -j2 --target "${targets[@]}"
labels=$(IFS='|' && echo "${suites[*]}")
ctest --test-dir "$build/daduzozi" -j2 --output-on-failure -L "^($labels)\$" "$@"
