#!/usr/bin/env python3
"""Turns the paired rounds of one run (bench/run_all.sh writes them to
bench/results/rounds.jsonl, one JSON line per comparison, with the
RelWithDebInfo build's rounds in rounds-relwithdebinfo.jsonl and the
instruction counts in instructions.jsonl beside it) into the results tables
of bench/README.md.

Every ratio is taken within a round: for each round, this library's time over
the other variant's time in that same round (below 1: this library is
faster); a table shows the median of those per-round ratios and their spread
(minimum to maximum over the rounds). The goals are judged on the median,
and the number of rounds that met the goal is given beside it.

    python3 bench/report.py bench/results/rounds.jsonl > bench/results/results.md
    python3 bench/report.py bench/results/rounds.jsonl --readme bench/README.md

With --readme, the text between the lines "<!-- results begin -->" and
"<!-- results end -->" of that file is replaced by the tables.
"""
import json
import os
import platform
import statistics
import sys
import time


def load(path):
    runs = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line:
                d = json.loads(line)
                runs[d["bench"]] = d
    return runs


def variant(run, name):
    for v in run["variants"]:
        if v["name"] == name:
            return v
    return None


def ratios(runs, bench, num, den):
    """Per-round num time / den time, or None when either is missing."""
    run = runs.get(bench)
    if not run:
        return None
    a, b = variant(run, num), variant(run, den)
    if not a or not b:
        return None
    return [x / y for x, y in zip(a["times"], b["times"])]


def med(v):
    return statistics.median(v)


def fmt_ratio(r):
    return "%.2f" % r if r < 10 else "%.1f" % r if r < 100 else "%.0f" % r


def spread(rs):
    return "%s-%s" % (fmt_ratio(min(rs)), fmt_ratio(max(rs)))


def fmt_time(t):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if t >= scale:
            return "%.3g %s" % (t / scale, unit)
    return "%.3g ns" % (t / 1e-9)


def fmt_bytes(n):
    for unit, scale in (("MB", 1e6), ("kB", 1e3)):
        if n >= scale:
            return "%.4g %s" % (n / scale, unit)
    return "%d B" % n


# The goals: (workload, goal text, bench, numerator, denominator, bound,
# direction). The measured figure is numerator time / denominator time per
# round, except for "speed" goals, where it is denominator / numerator (the
# library's speed as a fraction of the limit's).
GOALS = [
    ("graph load 1e5, sized (near shape)",
     "<= 1.25 x the hand-written reader",
     "Graph_Load/Near/100000", "MclSized", "Hand", 1.25, "time"),
    ("graph load 1e5, sized (random shape)",
     "<= 1.25 x the hand-written reader",
     "Graph_Load/Random/100000", "MclSized", "Hand", 1.25, "time"),
    ("graph load 1e6, random back references",
     "<= 0.45 x Boost (concrete pointers)",
     "Graph_Load/Random/1000000", "MclSized", "BoostConcrete", 0.45, "time"),
    ("(the limit) graph load 1e6, random, the hand-written reader (Hand)",
     "the goal's bound, <= 0.45 x Boost (concrete pointers)",
     "Graph_Load/Random/1000000", "Hand", "BoostConcrete", 0.45, "time"),
    ("graph store 1e5, sized (random shape)",
     "<= 1.6 x the hand-written writer",
     "Graph_Store/Random/100000", "MclSized", "Hand", 1.6, "time"),
    ("(the limit) graph store 1e5, random, the hand-written writer over the "
     "store map's layout, hash and order (HandChained)",
     "the goal's bound, <= 1.6 x the hand-written writer",
     "Graph_Store/Random/100000", "HandChained", "Hand", 1.6, "time"),
    ("(beside the goal) graph store 1e5, sized (near shape)",
     "<= 1.6 x the hand-written writer",
     "Graph_Store/Near/100000", "MclSized", "Hand", 1.6, "time"),
    ("1e7 values, load, memory file, one ReadValues",
     "<= 1.3 x the in-memory byte-swap copy",
     "MemFile_ValuesLoad", "MclMemBulk", "Swap", 1.3, "time"),
    ("1e7 values, store, presized memory file, one WriteValues",
     "<= 1.3 x the in-memory byte-swap copy",
     "MemFile_ValuesStore", "MclBulkPresized", "Swap", 1.3, "time"),
    ("1e7 values, load, memory file, one >> per value",
     "<= 2.0 x the in-memory byte-swap copy",
     "MemFile_ValuesLoad", "MclMem", "Swap", 2.0, "time"),
    ("(the limit) 1e7 values, load, one value at a time with a room check "
     "before each, the cursor in a register (HandEach)",
     "the goal's bound, <= 2.0 x the in-memory byte-swap copy",
     "MemFile_ValuesLoad", "HandEach", "Swap", 2.0, "time"),
    ("1e7 values, store, presized memory file, one << per value",
     "<= 2.0 x the in-memory byte-swap copy",
     "MemFile_ValuesStore", "MclPresized", "Swap", 2.0, "time"),
    ("(the limit) 1e7 values, store, one value at a time into a 4 KiB "
     "buffer handed over when full (HandStaged)",
     "the goal's bound, <= 2.0 x the in-memory byte-swap copy",
     "MemFile_ValuesStore", "HandStaged", "Swap", 2.0, "time"),
    ("1e7 values, load into an array, file, one >> per value",
     "<= 1.1 x the register-cursor loop",
     "Archive_ValuesLoadArray", "Mcl", "Hand", 1.1, "time"),
    ("(the limit) 1e7 values, load into an array, one value per call, the "
     "cursor and end in the reader's members (HandMember)",
     "the goal's bound, <= 1.1 x the register-cursor loop",
     "Archive_ValuesLoadArray", "HandMember", "Hand", 1.1, "time"),
    ("(beside the goal) 1e7 values, load and sum, file, one >> per value",
     "<= 1.1 x the register-cursor loop",
     "Archive_ValuesLoad", "Mcl", "Hand", 1.1, "time"),
    ("string-keyed map, hit lookup 1e6 keys",
     "<= 3 x std::unordered_map",
     "StrMap_Lookup/1000000", "MclSized", "Std", 3.0, "time"),
]


def goal_cell(runs, goal):
    """(median text, spread text, rounds meeting, reached) or None."""
    label, text, bench, num, den, bound, kind = goal
    rs = ratios(runs, bench, num, den)
    if rs is None:
        return None
    if kind == "speed":
        rs = [1 / r for r in rs]
        ok = [r >= bound for r in rs]
        reached = med(rs) >= bound
    else:
        ok = [r <= bound for r in rs]
        reached = med(rs) <= bound
    return ("**%s** (%s)" % (fmt_ratio(med(rs)), spread(rs)),
            "%d of %d" % (sum(ok), len(ok)), reached)


def goal_table(runs, rwdi):
    out = ["### Goals", "",
           "Release: the `bench` preset (-O3); RelWithDebInfo: the "
           "`bench-relwithdebinfo` preset (-O2 -g), the build that is "
           "installed and packaged. Each cell: the median of the per-round "
           "ratios (spread min-max), then the rounds that met the goal. "
           "A row marked (the limit) times a hand-written program held to "
           "a rule the library must keep (named in the notes on the goals) "
           "against the goal above it: where that program misses the bound "
           "too, the rule, not the library's code, keeps the goal out of "
           "reach.", "",
           "| workload | goal | Release | rounds | RelWithDebInfo | rounds | "
           "reached |",
           "|---|---|---|---|---|---|---|"]
    for g in GOALS:
        a, b = goal_cell(runs, g), goal_cell(rwdi, g)
        cells = [g[0], g[1]]
        for c in (a, b):
            cells += [c[0], c[1]] if c else ["not run", ""]
        done = [c[2] for c in (a, b) if c]
        cells.append("not run" if not done else
                     "yes" if all(done) else "no" if not any(done) else
                     "Release only" if a and a[2] else "RelWithDebInfo only")
        out.append("| " + " | ".join(cells) + " |")
    return "\n".join(out) + "\n"


def instruction_table(rows):
    """rows: the lines of instructions.jsonl."""
    if not rows:
        return ""
    key = {(r["build"], r["shape"], r["op"]): r for r in rows}
    out = ["### Instructions per graph object, RelWithDebInfo beside Release",
           "",
           "`bench/instructions.sh`: callgrind over one store and one load "
           "of 1e5 objects (`bench/graph_instructions.cpp`, sized "
           "bookkeeping), per object; \"library\" leaves out the C and C++ "
           "runtime (the allocator). The goal is RelWithDebInfo / Release "
           "<= 1.05 for graph load and store.", "",
           "| workload | Release (all / library) | RelWithDebInfo (all / "
           "library) | RelWithDebInfo / Release (library) |",
           "|---|---|---|---|"]
    for op in ("load", "store"):
        for shape in ("near", "random"):
            rel = key.get(("Release", shape, op))
            dbg = key.get(("RelWithDebInfo", shape, op))
            if not rel or not dbg:
                continue
            def per(r, lib):
                return (r["total"] - (r["runtime"] if lib else 0)) / \
                    r["objects"]
            out.append("| graph %s 1e5, %s | %.0f / %.0f | %.0f / %.0f | "
                       "**%.3f** |" % (
                           op, shape, per(rel, False), per(rel, True),
                           per(dbg, False), per(dbg, True),
                           per(dbg, True) / per(rel, True)))
    return "\n".join(out) + "\n"


def modes(runs, benches):
    """Each variant's mode, as the programs name them, once."""
    seen = {}
    for b in benches:
        run = runs.get(b)
        if run:
            for v in run["variants"]:
                seen.setdefault(v["name"], v["mode"])
    return seen


def comparison_table(runs, title, rows, ref, others, note=None,
                     per_elem=False):
    """rows: (label, bench); each cell: ref time / other time per round."""
    present = [o for o in others
               if any(runs.get(b) and variant(runs[b], o) for _, b in rows)]
    out = ["### " + title, ""]
    if note:
        out += [note, ""]
    out.append("| workload | %s (median time%s) | " % (
        ref, ", per element" if per_elem else "") +
        " | ".join("vs %s" % o for o in present) + " |")
    out.append("|---" * (2 + len(present)) + "|")
    for label, bench in rows:
        run = runs.get(bench)
        if not run or not variant(run, ref):
            continue
        t = med(variant(run, ref)["times"])
        cell = fmt_time(t / run["n"]) if per_elem else fmt_time(t)
        cells = [label, cell]
        for o in present:
            rs = ratios(runs, bench, ref, o)
            cells.append("**%s** (%s)" % (fmt_ratio(med(rs)), spread(rs))
                         if rs else "n/a")
        out.append("| " + " | ".join(cells) + " |")
    m = modes(runs, [b for _, b in rows])
    out += ["", "Modes: " + "; ".join(
        "`%s`: %s" % (k, m[k]) for k in [ref] + present if k in m) + "."]
    return "\n".join(out) + "\n"


def info_table(runs, title, rows, key, names, fmt):
    out = ["### " + title, "", "| workload | " + " | ".join(names) + " |",
           "|---" * (1 + len(names)) + "|"]
    for label, bench in rows:
        run = runs.get(bench)
        if not run:
            continue
        info = run.get("info", {})
        out.append("| %s | " % label + " | ".join(
            fmt(info[key + n]) if key + n in info else "n/a"
            for n in names) + " |")
    return "\n".join(out) + "\n"


def machine(runs):
    loads = [x for r in runs.values()
             for x in (r.get("load_before", -1), r.get("load_after", -1))
             if x >= 0]
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    rounds = max((len(v["times"]) for r in runs.values()
                  for v in r["variants"]), default=0)
    return ("Run started %s UTC, on %s: %d CPUs (`nproc`), %s, Linux %s. "
            "Load average (1 min) during the run: %.1f to %.1f, median "
            "%.1f. %d kept "
            "rounds "
            "per comparison after one warm-up round; ratio = this "
            "library's time / the other's, per round; the median over "
            "the rounds, then the spread (min-max) in brackets.\n" % (
                time.strftime("%Y-%m-%d %H:%M", time.gmtime(min(
                    (r.get("start", 0) for r in runs.values()),
                    default=0))), model,
                os.cpu_count(), platform.machine(), platform.release(),
                min(loads, default=-1), max(loads, default=-1),
                med(loads) if loads else -1, rounds))


def report(runs, rwdi, instructions):
    parts = [machine(runs), goal_table(runs, rwdi),
             instruction_table(instructions)]
    parts.append("All tables below are from the Release build.\n")

    archive = [("ValuesStore", "Archive_ValuesStore"),
               ("ValuesLoad", "Archive_ValuesLoad"),
               ("StringsStore", "Archive_StringsStore")]
    parts.append(comparison_table(
        runs, "Archive: 10 million 4-byte values, 1 million strings (0 to 300 "
        "bytes), /dev/shm", archive, "Mcl",
        ["Hand", "MclBulk", "QtDS", "CerealBin", "CerealPortBE", "Boost"]))
    parts.append(comparison_table(
        runs, "", [("ValuesLoadArray", "Archive_ValuesLoadArray")], "Mcl",
        ["Hand", "HandMember", "MclBulk"]).replace("### \n\n", ""))
    parts.append(comparison_table(
        runs, "Archive: loading 1 million strings, into fresh and into "
        "reused strings",
        [("fresh (vs fresh)", "Archive_StringsLoad")], "MclFresh",
        ["HandFresh", "QtDSFresh", "CerealBinFresh", "CerealPortBEFresh",
         "BoostFresh", "MclReused"]))
    parts.append(comparison_table(
        runs, "", [("reused (vs reused)", "Archive_StringsLoad")],
        "MclReused", ["HandReused", "QtDSReused", "CerealBinReused",
                      "CerealPortBEReused", "BoostReused"])
        .replace("### \n\n", ""))
    parts.append(comparison_table(
        runs, "Archive over memory: 10 million values",
        [("store", "MemFile_ValuesStore")], "MclPresized",
        ["Swap", "HandStaged", "MclBulkPresized", "MclGrowing",
         "MclReserved", "MclBulkReserved", "SwapFresh", "MclFile"]))
    parts.append(comparison_table(
        runs, "", [("load", "MemFile_ValuesLoad"),
                   ("strings load (1e6, reused)", "MemFile_StringsLoad")],
        "MclMem", ["Swap", "HandEach", "MclMemBulk", "MclFile"]).replace("### \n\n", ""))

    for op, what in (("Load", "loading"), ("Store", "storing")):
        rows = [("%s %s" % (shape, n), "Graph_%s/%s/%s" % (op, shape, n))
                for shape in ("Near", "Random")
                for n in ("1000", "10000", "100000", "1000000")]
        parts.append(comparison_table(
            runs, "Object graphs, %s (two 4-byte fields and one reference "
            "per object)" % what, rows, "MclSized",
            ["MclDefault", "Hand", "HandChained", "HandChecked",
             "BoostConcrete", "BoostPoly",
             "CerealConcrete", "CerealPoly"], per_elem=True,
            note="`Near`: references at most 4 objects back, a third of "
            "them to objects already written; `Random`: every reference "
            "to a uniformly random earlier object. Time per object."))
    parts.append(info_table(
        runs, "Object graph file sizes",
        [("%s objects" % n, "Graph_Store/Near/%s" % n)
         for n in ("100000", "1000000")], "file_B.",
        ["MclSized", "Hand", "BoostConcrete", "BoostPoly", "CerealConcrete",
         "CerealPoly"], fmt_bytes))

    parts.append(comparison_table(
        runs, "CTOV_CPtrArray",
        [("Append %s" % n, "PtrArray_Append/%s" % n)
         for n in ("1000", "10000", "100000", "1000000")] +
        [("InsertFront %s" % n, "PtrArray_InsertFront/%s" % n)
         for n in ("1000", "10000")] +
        [("RemoveFront %s" % n, "PtrArray_RemoveFront/%s" % n)
         for n in ("1000", "10000")] +
        [("Copy %s" % n, "PtrArray_Copy/%s" % n) for n in ("1000", "100000")],
        "Mcl", ["Vec"]))
    parts.append(comparison_table(
        runs, "CTOV_CStringArray and CTOV_CMap<fxStr, const char*, int, int>",
        [("StrArray %s %s" % (op, n), "StrArray_%s/%s" % (op, n))
         for op in ("Add", "FindMiss", "Sort") for n in ("1000", "10000")],
        "Mcl", ["Vec"]))
    parts.append(comparison_table(
        runs, "", [("StrMap %s %s" % (op, n), "StrMap_%s/%s" % (op, n))
                   for op in ("SetAt", "Lookup")
                   for n in ("1000", "10000", "100000", "1000000")],
        "MclSized", ["Mcl17", "Std"]).replace("### \n\n", ""))
    parts.append(comparison_table(
        runs, "CTOV_CMapPtrToPtr",
        [("%s %s" % (op, n), "PtrMap_%s/%s" % (op, n))
         for op in ("Insert", "LookupHit", "LookupMiss", "Remove", "Iterate")
         for n in ("1000", "30000", "1000000")],
        "MclSized", ["Mcl17", "Std", "Absl"]))
    parts.append(comparison_table(
        runs, "CTOV_CString",
        [(op, "CString_" + op) for op in
         ("construct", "copy", "assign", "appendChar/16", "appendChar/1024",
          "append64/16", "append64/1024", "findText", "compareText")],
        "Mcl", ["Std"]))
    parts.append(comparison_table(
        runs, "Loading cost against the count of small records",
        [("tiny objects, 1e5 and 1e6", "Hostile_TinyObjects/100000"),
         ("class records, 1e5 and 1e6", "Hostile_ClassRecords/100000"),
         ("colliding map keys, 4e3 and 4e4", "Hostile_CollidingKeys/4000")],
        "Small", ["Large"],
        note="`Small`: ten streams of n records, `Large`: one stream of "
        "10 n; a ratio near 1 is a cost that grows with the bytes, a "
        "quadratic loader would give about 10."))
    parts.append(info_table(
        runs, "Heap bytes per element (mallinfo2, headers and rounding "
        "included)",
        [("pointer array, 1e6 appended (`Mcl`, `Vec`)",
          "PtrArray_Append/1000000"),
         ("string array, 1e4 texts of 3 to 17 bytes (`Mcl`, `Vec`)",
          "StrArray_Add/10000")], "B/elem.", ["Mcl", "Vec"],
        lambda v: "%.1f" % v))
    parts.append(info_table(
        runs, "",
        [("pointer map, 1e6 keys", "PtrMap_Insert/1000000"),
         ("pointer map, 3e4 keys", "PtrMap_Insert/30000")], "B/elem.",
        ["MclSized", "Mcl17", "Std", "Absl"],
        lambda v: "%.1f" % v).replace("### \n\n", ""))

    parts.append(comparison_table(
        runs, "Transfer of standard containers, over CTOV_CFile",
        [("`vector<double>` 1e6, %s" % op.lower(), "Transfer_VecDouble" + op)
         for op in ("Store", "Load")] +
        [("`vector<uint32_t>` 2e6, %s" % op.lower(), "Transfer_VecU32" + op)
         for op in ("Store", "Load")] +
        [("`map<string, int>` 2e5, %s" % op.lower(), "Transfer_MapStrInt" + op)
         for op in ("Store", "Load")], "Mcl",
        ["Hand", "MclEach", "CerealBin", "CerealPortBE"], per_elem=True,
        note="Each load into a new, empty container. Time per element."))
    parts.append(comparison_table(
        runs, "", [("`shared_ptr` graph 1e5, %s" % op.lower(),
                    "Transfer_SharedGraph" + op) for op in ("Store", "Load")],
        "MclSized", ["Mcl", "CerealBin"], per_elem=True)
        .replace("### \n\n", ""))
    return "\n".join(parts)


def main():
    args = sys.argv[1:]
    readme = None
    if "--readme" in args:
        i = args.index("--readme")
        readme = args[i + 1]
        del args[i:i + 2]
    path = args[0] if args else "bench/results/rounds.jsonl"
    # The RelWithDebInfo rounds and the instruction counts lie beside it.
    folder = os.path.dirname(path)
    rwdi_path = os.path.join(folder, "rounds-relwithdebinfo.jsonl")
    rwdi = load(rwdi_path) if os.path.exists(rwdi_path) else {}
    instr_path = os.path.join(folder, "instructions.jsonl")
    instructions = []
    if os.path.exists(instr_path):
        with open(instr_path) as f:
            instructions = [json.loads(l) for l in f if l.strip()]
    text = report(load(path), rwdi, instructions)
    if not readme:
        print(text)
        return
    with open(readme) as f:
        doc = f.read()
    begin, end = "<!-- results begin -->", "<!-- results end -->"
    a, b = doc.index(begin) + len(begin), doc.index(end)
    with open(readme, "w") as f:
        f.write(doc[:a] + "\n" + text + "\n" + doc[b:])


if __name__ == "__main__":
    main()
