#!/usr/bin/env python3
"""The performance table of bench/run, from the benchmarks' JSON output in
the folder given: the median of the repetitions of each path and of its
floor, their ratio against the target, and the machine."""
import json
import os
import platform
import sys

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(folder):
    medians, counters = {}, {}
    for name in os.listdir(folder):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(folder, name)) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            if b.get("error_occurred"):
                continue
            # "BM_memory/1000/iterations:1" is BM_memory/1000.
            key = "/".join(p for p in b["run_name"].split("/") if not p.startswith("iterations:"))
            medians[key] = b["cpu_time"] * UNITS[b["time_unit"]]
            counters[key] = {k: v for k, v in b.items() if isinstance(v, (int, float))}
    return medians, counters, data.get("context", {})


def main():
    medians, counters, context = load(sys.argv[1])
    rows = []

    def row(path, size, value, floor, target, unit, scale, floor_label="", extra=""):
        if value is None or floor is None or floor <= 0:
            rows.append((path, size, "-", "-", "-", f"{target:.1f}x", "MISS (not run)"))
            return
        ratio = value / floor
        rows.append((path, size, f"{value * scale:.1f} {unit}",
                     f"{floor * scale:.1f} {unit}{floor_label}", f"{ratio:.2f}x",
                     f"{target:.1f}x", ("ok" if ratio <= target else "MISS") + extra))

    def t(name):
        return medians.get(name)

    def per(name, n):
        v = t(name)
        return None if v is None else v / n

    kinds = [(0, "one long"), (1, "four floats")]
    for label, bench, target in [("plain recall", "recall", 1.5),
                                 ("interpolated recall", "interp", 1.5),
                                 ("recallmulti", "recallmulti", 1.5)]:
        for kind, kind_label in kinds:
            for n in (1000, 10000):
                arg = f"/{n}/{kind}"
                row(f"{label}, {kind_label}, per client", f"{n // 1000}k clients",
                    per(f"BM_{bench}" + arg, n), per(f"BM_{bench}_floor" + arg, n), target,
                    "ns", 1e9)
    for kind, kind_label in kinds:
        for n in (1000, 10000):
            arg = f"/{n}/{kind}"
            row(f"store, {kind_label}, per client", f"{n // 1000}k clients",
                per("BM_store" + arg, n), per("BM_store_floor_flat" + arg, n), 2.0, "ns", 1e9)
    for fmt in ("json", "xml"):
        for path, floor, io, what in [("write", "_stream_floor", "_floor", "one write"),
                                      ("read", "_flat_floor", "_floor", "bare parse")]:
            for slots in (100, 1000):
                name = f"BM_{fmt}_{path}/{slots}"
                other = t(f"BM_{fmt}_{path}{io}/{slots}")
                extra = f"  ({what} {other * 1e3:.1f} ms)" if other else ""
                row(f"{fmt.upper()} {path}", f"1k x {slots} slots", t(name),
                    t(f"BM_{fmt}_{path}{floor}/{slots}"), 1.5, "ms", 1e3, extra=extra)
    for n in (1000, 10000):
        c = counters.get(f"BM_memory/{n}", {})
        per_atom, atom = c.get("bytes_per_atom"), c.get("atom_bytes")
        if per_atom is not None and per_atom > 0 and atom:
            ratio = per_atom / atom
            rows.append(("memory per stored atom (4 floats, 100 slots)", f"{n // 1000}k clients",
                         f"{per_atom:.1f} B", f"{atom:.0f} B", f"{ratio:.2f}x", "2.5x",
                         "ok" if ratio <= 2.5 else "MISS"))
        else:
            rows.append(("memory per stored atom", f"{n // 1000}k clients", "-", "-", "-",
                         "2.5x", "MISS (not run)"))
    small, large = t("BM_startup_flat/1000"), t("BM_startup_flat/10000")
    row("start-up, one flat patcher (floor: 10 x the 1k time)", "1k -> 10k clients", large,
        None if small is None else 10 * small, 1.2, "ms", 1e3)
    for n in (10000, 100000):
        row("change report", f"{n // 1000}k clients", t(f"BM_report/{n}"),
            t(f"BM_report_floor/{n}"), 1.5, "ns", 1e9)
    row("change report, flat (floor: the same at 10 clients)", "10 -> 100k clients",
        t("BM_report/100000"), t("BM_report/10"), 1.2, "ns", 1e9)
    for slots in (100, 1000):
        row("insert (floor: the maps rebuilt once)", f"1k x {slots} slots",
            t(f"BM_insert/{slots}"), t(f"BM_rebuild_floor/{slots}"), 2.0, "ms", 1e3)
        row("renumber, gap 1 (floor: the maps rebuilt once)", f"1k x {slots} slots",
            t(f"BM_renumber/{slots}/1"), t(f"BM_rebuild_floor/{slots}"), 2.0, "ms", 1e3)
    small, large = t("BM_load/1000"), t("BM_load/10000")
    row("patch load (floor: 10 x the 1k time)", "1k -> 10k boxes", large,
        None if small is None else 10 * small, 1.5, "ms", 1e3)

    head = ("path", "size", "time", "floor", "ratio", "target", "")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    for r in [head] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())

    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    loadavg = os.getloadavg()
    print(f"\nmachine: {cpu}, {os.cpu_count()} CPUs, {platform.system()} {platform.release()}, "
          f"load {loadavg[0]:.1f} {loadavg[1]:.1f} {loadavg[2]:.1f}; medians of 3, CPU time; "
          f"run {context.get('date', '')}")


if __name__ == "__main__":
    main()
