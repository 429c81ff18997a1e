#!/bin/sh
# Counts the serialization code of the usability comparison: the lines
# between "// serialization begin" and "// serialization end" in the
# library's example and in its Boost.Serialization and cereal versions,
# leaving out blank lines, comment lines and preprocessor lines (the
# example's #if that builds the older program).
#
#   tools/count-serialize-lines.sh [ROOT]
set -eu
root=${1:-$(dirname "$0")/..}

count() {
  awk '
    /\/\/ serialization begin/ { inside = 1; next }
    /\/\/ serialization end/   { inside = 0; next }
    inside && !/^[ \t]*$/ && !/^[ \t]*\/\// && !/^[ \t]*#/ { n++ }
    END { print n + 0 }
  ' "$1"
}

ours=$(count "$root/examples/storable_roundtrip.cpp")
boost=$(count "$root/bench/usability/boost_roundtrip.cpp")
cereal=$(count "$root/bench/usability/cereal_roundtrip.cpp")
printf '%-22s %s\n' "libzorvamcl" "$ours" "Boost.Serialization" "$boost" \
  "cereal" "$cereal"
awk -v o="$ours" -v b="$boost" -v c="$cereal" 'BEGIN {
  printf "ratio to Boost %.2f, to cereal %.2f\n", o / b, o / c }'
