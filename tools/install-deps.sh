#!/usr/bin/env bash
# Installs the Debian packages that a task needs and this machine lacks, after
# an `apt-get update`, through sudo when not root. Installs nothing when all
# is there.
#
#   tools/install-deps.sh example   cmake, ninja, g++: the library and example
#   tools/install-deps.sh test      + GoogleTest's sources
#   tools/install-deps.sh package   + the Debian packaging tools
#   tools/install-deps.sh integration
#                                   + GoogleTest's sources, pkg-config and
#                                   the Debian packaging tools
#   tools/install-deps.sh bench     + Google Benchmark
#   tools/install-deps.sh fuzz      + clang and its fuzzer runtime
#   tools/install-deps.sh docs      + doxygen
#   tools/install-deps.sh format    + clang-format
#   tools/install-deps.sh ci        all of these, valgrind, gcovr, abidiff,
#                                   python3 and the cross builds' tools
#   tools/install-deps.sh cross-s390x | cross-armhf
#                                   Debian's cross compiler for the target,
#                                   qemu-user and GoogleTest's sources
set -euo pipefail

task=${1:-test}
case $task in example | test | package | integration | bench | fuzz | docs | format | ci | cross-s390x | cross-armhf) ;; *)
  echo "usage: $0 [example|test|package|integration|bench|fuzz|docs|format|ci|cross-s390x|cross-armhf]" >&2
  exit 2
  ;;
esac
# wanted TASK...: true when the task asked for is one of them, or ci.
wanted() { [ "$task" = ci ] || [[ " $* " == *" $task "* ]]; }

need=()
# require PACKAGE TEST...: PACKAGE is missing when the test command fails.
require() {
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || need+=("$package")
}
have() { command -v "$1"; }
exists() { compgen -G "$1"; }

# The library and the example program.
require cmake have cmake
require ninja-build have ninja
require g++ have g++

if wanted test integration; then
  # GoogleTest: an installed copy, or its sources, which the build compiles.
  [ -f /usr/include/gtest/gtest.h ] || require googletest \
    test -f /usr/src/googletest/CMakeLists.txt
fi
if wanted package integration; then
  # The Debian packages: dpkg-shlibdeps and file, with which CPack works out
  # the packages' dependencies and shlibs.
  require dpkg-dev have dpkg-shlibdeps
  require file have file
fi
if wanted integration; then
  # The tests that build a program against the installed library and the
  # Debian packages: pkg-config for the second route; lintian, which checks
  # the packages.
  require pkg-config have pkg-config
  require lintian have lintian
fi

# Cross builds: the target's compiler and libraries, the emulator that runs
# its tests, and GoogleTest's sources to build for the target.
if wanted cross-s390x; then
  require g++-s390x-linux-gnu have s390x-linux-gnu-g++
  require qemu-user have qemu-s390x
fi
if wanted cross-armhf; then
  require g++-arm-linux-gnueabihf have arm-linux-gnueabihf-g++
  require qemu-user have qemu-arm
fi
if wanted cross-s390x cross-armhf; then
  require googletest test -f /usr/src/googletest/CMakeLists.txt
fi

if wanted bench; then
  require libbenchmark-dev test -f /usr/include/benchmark/benchmark.h
fi
if wanted fuzz ci; then
  # clang++ for the fuzzers and CI's -Werror clang build.
  require clang have clang++
  require libclang-rt-dev exists \
    "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
fi
if wanted docs; then
  require doxygen have doxygen
fi
if wanted format; then
  # The code is formatted by clang-format 14, the version Debian 12 ships:
  # other versions format some constructs differently.
  require clang-format-14 have clang-format-14
  # The files checked are those git tracks.
  require git have git
fi
if wanted ci; then
  require valgrind have valgrind
  require python3 have python3
  require gcovr have gcovr
  require abigail-tools have abidiff
fi

if [ ${#need[@]} -eq 0 ]; then
  echo "install-deps ($task): nothing to install"
  exit 0
fi

mapfile -t need < <(printf '%s\n' "${need[@]}" | sort -u)
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || {
    echo "install-deps: not root and no sudo; install as root: ${need[*]}" >&2
    exit 1
  }
  sudo=(sudo)
fi
echo "install-deps ($task): installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
