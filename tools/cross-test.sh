#!/usr/bin/env bash
# Cross-builds the library and the whole test suite for another Linux host
# and runs the suite there under qemu-user:
#   s390x  big-endian, 64-bit long and pointers, unsigned char
#   armhf  little-endian, 32-bit long and pointers, unsigned char, 32-bit
#          time_t
# Usage: tools/cross-test.sh s390x|armhf
# It runs the configure, build and test presets cross-TARGET (a Release
# build with -Werror in build/cross-TARGET; cmake/toolchains/TARGET.cmake
# names the compiler and the emulator) and prints how long each took. Whatever
# the machine lacks (Debian's cross compiler, qemu-user, the GoogleTest
# sources, cmake, ninja) is installed with apt-get first. GoogleTest is built
# for the target from /usr/src/googletest, since the toolchain file keeps the
# build machine's libraries out. JOBS sets the parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-}
case "$target" in
s390x) qemu=qemu-s390x ;;
armhf) qemu=qemu-arm ;;
*)
  echo "usage: $0 s390x|armhf" >&2
  exit 2
  ;;
esac
jobs=${JOBS:-2}

bash tools/install-deps.sh "cross-$target"

elapsed() { echo "--- $1: $((SECONDS - $2)) s"; }

# --- configure, build, test --------------------------------------------------
start=$SECONDS
t=$SECONDS
rm -rf "build/cross-$target"
cmake --preset "cross-$target"
elapsed configure "$t"

t=$SECONDS
cmake --build --preset "cross-$target" -j "$jobs"
elapsed build "$t"

t=$SECONDS
ctest --preset "cross-$target" -j "$jobs"
elapsed "test under $qemu" "$t"
echo "=== $target: library and suite built and passed in $((SECONDS - start)) s"
