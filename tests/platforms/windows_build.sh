#!/usr/bin/env bash
# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers: the DLL
# with its import library, the archive, the command and the example. Checks
# that the DLL exports exactly the eleven functions and imports nothing but
# the C runtime, then installs everything and links a separate C program
# through find_package once against the DLL and once against the archive.
# Nothing is run.
# Usage: windows_build.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "${1:?usage: windows_build.sh BUILD_DIR}"
build=$(cd "$1" && pwd)
toolchain=$source_dir/cmake/toolchains/x86_64-w64-mingw32.cmake

cmake -S "$source_dir" -B "$build/daduzozi" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDADUZOZI_WERROR=ON -DDADUZOZI_BUILD_STATIC=ON \
  -DDADUZOZI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build/daduzozi" -j2
for file in libdaduzozi.dll libdaduzozi.dll.a libdaduzozi.a daduzozi.exe tovik_example.exe; do
  [ -f "$build/daduzozi/$file" ] || { echo "not built: $file"; exit 1; }
done
cmake -DLIBRARY="$build/daduzozi/libdaduzozi.dll" -DOBJDUMP=x86_64-w64-mingw32-objdump \
  -P "$source_dir/tests/check_shared_library.cmake"

# Without TOVIK_STATIC the archive's user would look for the functions' DLL
# import entries and fail to link; the archive's target brings it.
prefix=$build/prefix
rm -rf "$prefix"
cmake --install "$build/daduzozi" --prefix "$prefix" >/dev/null
for file in bin/libdaduzozi.dll bin/daduzozi.exe lib/libdaduzozi.dll.a lib/libdaduzozi.a include/tovik.h; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
cmake -S "$source_dir/tests/package/find_package" -B "$build/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Ddaduzozi_DIR="$prefix/lib/cmake/daduzozi" >/dev/null
cmake --build "$build/consumer"
imports() { x86_64-w64-mingw32-objdump -p "$1" | grep -c 'DLL Name: libdaduzozi.dll' || true; }
[ "$(imports "$build/consumer/consumer.exe")" = 1 ] || { echo "consumer.exe does not import the DLL"; exit 1; }
[ "$(imports "$build/consumer/static_consumer.exe")" = 0 ] || { echo "static_consumer.exe imports the DLL"; exit 1; }
echo "Windows build checks passed"
