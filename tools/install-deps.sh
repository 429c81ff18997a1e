#!/usr/bin/env bash
# Installs the Debian packages that a task needs and this machine lacks, after
# an `apt-get update`, through sudo when not root. Prints nothing to do and
# installs nothing when all is there.
#
#   tools/install-deps.sh example   cmake, ninja, g++: the library and example
#   tools/install-deps.sh test      + GoogleTest's sources, pkg-config, lintian
#   tools/install-deps.sh ci        + what .ci/run uses besides (clang,
#                                   sanitizer and fuzzer runtimes, valgrind,
#                                   doxygen, Google Benchmark, python3)
set -euo pipefail

task=${1:-test}
case $task in example | test | ci) ;; *)
  echo "usage: $0 [example|test|ci]" >&2
  exit 2
  ;;
esac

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

if [ "$task" != example ]; then
  # GoogleTest: an installed copy, or its sources, which the build compiles.
  [ -f /usr/include/gtest/gtest.h ] || require googletest \
    test -f /usr/src/googletest/CMakeLists.txt
  # The tests that build a program against the installed library and the
  # Debian packages.
  require pkg-config have pkg-config
  require lintian have lintian
fi

if [ "$task" = ci ]; then
  require clang have clang++
  require libclang-rt-dev exists \
    "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
  require valgrind have valgrind
  require doxygen have doxygen
  require python3 have python3
  require libbenchmark-dev test -f /usr/include/benchmark/benchmark.h
fi

if [ ${#need[@]} -eq 0 ]; then
  echo "install-deps ($task): nothing to install"
  exit 0
fi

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
