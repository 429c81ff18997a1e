#!/bin/sh
# Runs bench_usability in interleaved rounds and prints, per peer, the
# median of the library's time divided by the peer's, paired round by round
# (the same repetition index of the two benchmarks, run in random order
# minutes apart at most), with the lowest and highest ratio, and each
# benchmark's median time.
#
#   bench/usability/run_usability.sh [BUILD_DIR] [ROUNDS]
set -eu
build=${1:-build/bench}
rounds=${2:-15}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bench/usability/bench_usability" \
  --benchmark_repetitions="$rounds" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 - "$out" <<'PY'
import json, statistics, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("run_type") == "iteration"]
times = {}
for b in runs:
    name = b["run_name"].split("/")[0]
    times.setdefault(name, {})[b["repetition_index"]] = b["real_time"]
lib = times["Library"]
for name, t in times.items():
    print(f"{name:8} median {statistics.median(t.values()):7.2f} ms "
          f"(min {min(t.values()):.2f}, max {max(t.values()):.2f})")
for name, t in times.items():
    if name == "Library":
        continue
    ratios = sorted(lib[i] / t[i] for i in lib if i in t)
    print(f"Library / {name}: median {statistics.median(ratios):.2f} "
          f"(min {ratios[0]:.2f}, max {ratios[-1]:.2f}) over {len(ratios)} rounds")
PY
