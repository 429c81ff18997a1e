#!/usr/bin/env bash
# Checks that every C++ source and header in the repository is formatted as
# .clang-format says, with clang-format 14 (the version Debian 12 ships;
# other versions format some constructs differently, so no other is taken).
#
#   tools/format-check.sh          lists the files that differ; fails if any
#   tools/format-check.sh --diff   shows the differences as well
#   tools/format-check.sh --fix    formats those files in place
#
# The files are those git tracks (*.h, *.cpp). CLANG_FORMAT names the
# program (default clang-format-14, or clang-format when it is version 14).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-check}
case $mode in check | --diff | --fix) ;; *)
  echo "usage: $0 [--diff|--fix]" >&2
  exit 2
  ;;
esac

cf=${CLANG_FORMAT:-}
if [ -z "$cf" ]; then
  if command -v clang-format-14 >/dev/null; then
    cf=clang-format-14
  elif command -v clang-format >/dev/null &&
    clang-format --version | grep -q 'version 14\.'; then
    cf=clang-format
  else
    echo "clang-format 14 not found: install Debian's clang-format-14" \
      "package (tools/install-deps.sh format)" >&2
    exit 1
  fi
fi

# safe.directory: a checkout owned by another user (CI running as root).
mapfile -t files < <(git -c safe.directory="$PWD" ls-files -- '*.h' '*.cpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "format-check: no C++ files found (run it in the git repository)" >&2
  exit 1
fi

if [ "$mode" = --fix ]; then
  "$cf" -i --style=file "${files[@]}"
  echo "format-check: formatted ${#files[@]} files with $cf"
  exit 0
fi

differ=()
for f in "${files[@]}"; do
  if ! "$cf" --style=file "$f" | cmp -s - "$f"; then
    differ+=("$f")
    if [ "$mode" = --diff ]; then
      "$cf" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - || true
    fi
  fi
done

if [ ${#differ[@]} -ne 0 ]; then
  printf '%s\n' "${differ[@]}"
  echo "format-check: ${#differ[@]} of ${#files[@]} files differ from" \
    ".clang-format; tools/format-check.sh --fix formats them"
  exit 1
fi
echo "format-check: all ${#files[@]} files are formatted"
