#!/usr/bin/env python3
"""Turns the benchmarks' JSON (bench/run_all.sh) into the results tables of
bench/README.md: this library's time over each peer's (below 1: faster),
with the absolute figures beside the ratios. Medians are used when the run
has repetitions.

    python3 bench/report.py bench/results > bench/results/results.md
"""
import json
import os
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(folder):
    runs, context = {}, {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(folder, name)) as f:
            doc = json.load(f)
        context = doc.get("context", context)
        medians = [b for b in doc["benchmarks"]
                   if b.get("aggregate_name") == "median"]
        for b in medians or doc["benchmarks"]:
            key = b.get("run_name", b["name"])
            key = key.replace("/manual_time", "")
            runs[key] = b
    return runs, context


def seconds(b):
    return b["real_time"] * UNIT[b["time_unit"]]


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


class Table:
    def __init__(self, runs, title, peers, note=None):
        self.runs, self.title, self.peers, self.note = runs, title, peers, note
        self.rows = []

    def row(self, label, mine, theirs):
        """theirs: one benchmark name (or None) per peer."""
        if mine not in self.runs:
            return
        t = seconds(self.runs[mine])
        cells = ["%s" % label, fmt_time(t)]
        for name in theirs:
            if name and name in self.runs:
                p = seconds(self.runs[name])
                cells.append("**%.2f** (%s)" % (t / p, fmt_time(p)))
            else:
                cells.append("n/a")
        self.rows.append(cells)

    def render(self):
        out = ["### " + self.title, ""]
        if self.note:
            out += [self.note, ""]
        out.append("| workload | this library | " +
                   " | ".join("vs %s" % p for p in self.peers) + " |")
        out.append("|---" * (2 + len(self.peers)) + "|")
        out += ["| " + " | ".join(r) + " |" for r in self.rows]
        return "\n".join(out) + "\n"


def counter_table(runs, title, rows, counter, fmt):
    out = ["### " + title, "", "| workload | " +
           " | ".join(label for label, _ in rows[0][1]) + " |",
           "|---" * (1 + len(rows[0][1])) + "|"]
    for label, cols in rows:
        cells = [label]
        for _, name in cols:
            b = runs.get(name)
            cells.append(fmt(b[counter]) if b and counter in b else "n/a")
        out.append("| " + " | ".join(cells) + " |")
    return "\n".join(out) + "\n"


def main():
    runs, ctx = load(sys.argv[1] if len(sys.argv) > 1 else "bench/results")
    parts = []
    parts.append("Run on %s: %s CPUs at %s MHz (nproc: %d), load average "
                 "at the start %s. Ratio = this library's time / the peer's "
                 "(below 1: this library is faster); the peer's time in "
                 "brackets.\n" % (
                     ctx.get("date", "?"), ctx.get("num_cpus", "?"),
                     ctx.get("mhz_per_cpu", "?"), os.cpu_count(),
                     ", ".join("%.2f" % x for x in ctx.get("load_avg", []))))

    a = Table(runs, "Archive: 10 million 4-byte values, 1 million strings "
              "(0 to 300 bytes), /dev/shm",
              ["hand-written limit", "QDataStream", "cereal", "Boost"])
    for kind in ("ValuesStore", "ValuesLoad", "StringsStore", "StringsLoad"):
        a.row(kind, "Archive_%s<Mcl>" % kind,
              ["Archive_%s<%s>" % (kind, p)
               for p in ("Hand", "QtDS", "Cereal", "Boost")])
    parts.append(a.render())
    parts.append(counter_table(runs, "Archive file sizes", [
        (kind, [(label, "Archive_%sStore<%s>" % (kind, p))
                for p, label in (("Mcl", "this library"),
                                 ("Hand", "hand-written"),
                                 ("QtDS", "QDataStream"), ("Cereal", "cereal"),
                                 ("Boost", "Boost"))])
        for kind in ("Values", "Strings")], "file_B", fmt_bytes))

    g = Table(runs, "Object graphs (two 4-byte fields and one reference per "
              "object; a third of the references shared, cycles)",
              ["Boost.Serialization", "cereal"],
              "`sized`: ReserveObjects before the first object; `fixed`: "
              "the 137-bucket store map and the load array growing by 64.")
    for n in (100000, 1000000):
        for op in ("Store", "Load"):
            for sized, label in ((1, "sized"), (0, "fixed")):
                g.row("%s %d objects, %s" % (op, n, label),
                      "Graph_%s<Mcl>/%d/%d" % (op, n, sized),
                      ["Graph_%s<%s>/%d/1" % (op, p, n)
                       for p in ("Boost", "Cereal")])
    parts.append(g.render())
    parts.append(counter_table(runs, "Object graph file sizes", [
        ("%d objects" % n, [(label, "Graph_Store<%s>/%d/1" % (p, n))
                            for p, label in (("Mcl", "this library"),
                                             ("Boost", "Boost"),
                                             ("Cereal", "cereal"))])
        for n in (100000, 1000000)], "file_B", fmt_bytes))

    s = Table(runs, "CTOV_CString", ["std::string"])
    for name in ("construct", "copy", "assign", "appendChar<{}>/16",
                 "appendChar<{}>/1024", "append64<{}>/16",
                 "append64<{}>/1024", "findText", "compareText"):
        mine = name.format("CTOV_CString") if "{}" in name \
            else name + "<CTOV_CString>"
        theirs = name.format("std::string") if "{}" in name \
            else name + "<std::string>"
        s.row(mine.replace("<CTOV_CString>", ""), mine, [theirs])
    parts.append(s.render())

    p = Table(runs, "CTOV_CPtrArray", ["std::vector<void*>"])
    for op, sizes in (("Append", (1000, 100000, 1000000)),
                      ("InsertFront", (1000, 10000)),
                      ("RemoveFront", (1000, 10000)),
                      ("Copy", (1000, 100000))):
        for n in sizes:
            p.row("%s %d" % (op, n), "PtrArray_%s<CTOV_CPtrArray>/%d" % (op, n),
                  ["PtrArray_%s<Vec>/%d" % (op, n)])
    parts.append(p.render())

    m = Table(runs, "CTOV_CMapPtrToPtr",
              ["std::unordered_map", "absl::flat_hash_map"],
              "`sized`: InitHashTable(smallest prime >= n) before the "
              "first insertion; `17`: the default 17 buckets.")
    for op in ("Insert", "LookupHit", "LookupMiss", "Remove", "Iterate"):
        for n in (1000, 100000, 1000000):
            m.row("%s %d, sized" % (op, n), "PtrMap_%s<MclSized>/%d" % (op, n),
                  ["PtrMap_%s<Std>/%d" % (op, n),
                   "PtrMap_%s<Absl>/%d" % (op, n)])
        for n in (1000, 30000):
            m.row("%s %d, 17" % (op, n), "PtrMap_%s<Mcl17>/%d" % (op, n),
                  ["PtrMap_%s<Std>/%d" % (op, n),
                   "PtrMap_%s<Absl>/%d" % (op, n)])
    parts.append(m.render())

    c = Table(runs, "CTOV_CStringArray and CTOV_CMap<fxStr, const char*, "
              "int, int>",
              ["std::vector<std::string> / std::unordered_map<std::string, int>"])
    for op in ("Add", "FindMiss", "Sort"):
        for n in (1000, 10000):
            c.row("StrArray %s %d" % (op, n),
                  "StrArray_%s<CTOV_CStringArray>/%d" % (op, n),
                  ["StrArray_%s<Vec>/%d" % (op, n)])
    for op in ("SetAt", "Lookup"):
        for n, w in ((10000, "Mcl17"), (10000, "MclSized"),
                     (100000, "MclSized")):
            c.row("StrMap %s %d, %s" % (op, n,
                                        "17" if w == "Mcl17" else "sized"),
                  "StrMap_%s<%s>/%d" % (op, w, n),
                  ["StrMap_%s<Std>/%d" % (op, n)])
    parts.append(c.render())

    mem = [("pointer array, 1e6 appended", [
        ("this library", "PtrArray_Append<CTOV_CPtrArray>/1000000"),
        ("std", "PtrArray_Append<Vec>/1000000"), ("absl", "")]),
        ("pointer map, 1e6 keys (sized)", [
            ("this library", "PtrMap_Insert<MclSized>/1000000"),
            ("std", "PtrMap_Insert<Std>/1000000"),
            ("absl", "PtrMap_Insert<Absl>/1000000")]),
        ("pointer map, 3e4 keys (17 buckets)", [
            ("this library", "PtrMap_Insert<Mcl17>/30000"),
            ("std", "PtrMap_Insert<Std>/30000"),
            ("absl", "PtrMap_Insert<Absl>/30000")]),
        ("string array, 1e4 texts of 3 to 17 bytes", [
            ("this library", "StrArray_Add<CTOV_CStringArray>/10000"),
            ("std", "StrArray_Add<Vec>/10000"), ("absl", "")]),
        ("string map, 1e5 keys (sized)", [
            ("this library", "StrMap_SetAt<MclSized>/100000"),
            ("std", "StrMap_SetAt<Std>/100000"), ("absl", "")])]
    parts.append(counter_table(runs, "Heap bytes per element (mallinfo2, "
                               "headers and rounding included)", mem,
                               "B/elem", lambda v: "%.1f" % v))
    print("\n".join(parts))


if __name__ == "__main__":
    main()
