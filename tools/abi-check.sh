#!/usr/bin/env bash
# Compares the ABI of the built shared libraries (types, functions and
# variables their public headers declare) with the baselines committed in
# tests/abi/, with abidiff from Debian's abigail-tools. Any difference fails,
# compatible or not: a deliberate change writes the baselines anew with
#   tools/abi-check.sh --update
# and commits them with the change. BUILD names the build directory
# (default build/default, a RelWithDebInfo build: the ABI is read from its
# debugging information).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/default}
update=${1:-}

command -v abidiff >/dev/null || {
  echo "abidiff not found: install Debian's abigail-tools package" >&2
  exit 1
}
status=0
for lib in zorvamcl:mcl zorvamcl_platform:platform; do
  name=${lib%%:*} headers=libobj/${lib##*:}
  so=$build/libobj/lib$name.so
  baseline=tests/abi/lib$name.abi
  if [ "$update" = --update ]; then
    abidw --headers-dir "$headers" --drop-private-types --no-show-locs \
      --no-comp-dir-path --no-corpus-path --out-file "$baseline" "$so"
    echo "wrote $baseline"
    continue
  fi
  set +e
  abidiff --headers-dir2 "$headers" "$baseline" "$so"
  rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    echo "lib$name: the ABI differs from $baseline (abidiff exit $rc);" \
      "if the change is meant, run tools/abi-check.sh --update and commit it"
    status=1
  else
    echo "lib$name: ABI as in $baseline"
  fi
done
exit $status
