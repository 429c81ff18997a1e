#!/usr/bin/env python3
"""Summarises bench/compare_builds.sh: for each comparison, the median over
all kept rounds of the per-round ratio library / hand-written limit (the
variants named Mcl... over the one named Hand or HandFresh / HandReused),
with its minimum and maximum, for the old build and the new one; then the
new median over the old one. Every ratio is taken within one round."""
import json
import statistics
import sys


def ratios(path):
    out = {}
    for line in open(path):
        d = json.loads(line)
        v = {x["name"]: x for x in d["variants"]}
        for name, x in v.items():
            if not name.startswith("Mcl"):
                continue
            hand = "Hand"
            if name.endswith("Fresh") and "HandFresh" in v:
                hand = "HandFresh"
            elif name.endswith("Reused") and "HandReused" in v:
                hand = "HandReused"
            if hand not in v:
                continue
            h = v[hand]
            for a, b in zip(x["times"], h["times"]):
                ta = a / x["reps"]
                tb = b / h["reps"]
                out.setdefault((d["bench"], name, hand), []).append(ta / tb)
    return out


def main():
    base, new = ratios(sys.argv[1]), ratios(sys.argv[2])
    print("| comparison | variant / limit | old build: median [min, max] "
          "| new build: median [min, max] | new / old |")
    print("|---|---|---|---|---|")
    for key in sorted(base):
        if key not in new:
            continue
        b, n = base[key], new[key]
        mb, mn = statistics.median(b), statistics.median(n)
        print(f"| {key[0]} | {key[1]} / {key[2]} | {mb:.3f} [{min(b):.3f}, "
              f"{max(b):.3f}] | {mn:.3f} [{min(n):.3f}, {max(n):.3f}] "
              f"| {mn / mb:.3f} |")


if __name__ == "__main__":
    main()
