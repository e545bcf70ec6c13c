#!/usr/bin/env python3
"""Prints one table from the JSON outputs of the benchmark programs: for every
figure, ours, the baseline measured in the same run, their ratio and the target.

Usage: table.py RESULT.json...

A program run a second time on another Qt platform (its context names it in
qt_platform, e.g. xcb under Xvfb) counts as the program "NAME@PLATFORM".

A figure is found in one of two ways:
  * a pair named in FIGURES below (our benchmark and counter, the baseline's
    benchmark and counter, in the same program);
  * a benchmark that reports a counter X beside a counter baseline_X: both
    come from the same entry (so a benchmark program can declare its own
    figures without being named here).
Benchmarks left over are listed after the table, so that none goes unseen.
"""
import json
import sys

# Which way is better: 'low' (times, memory, latency) or 'high' (rates).
# target: (kind, value) checked against the ratio ('ratio<=', 'ratio>=') or
# against our value ('ours<', 'ours<=', 'ours>=') or the added amount
# ('added<'); or a list of such targets, all to be met.
FLIP_SHOWN = ("BM_Input_WindowShown_AllLeds", "reports_per_s")
STOP_LATENCY = "BM_Input_WindowShown_StopLatency"


def shown_window_figures(program, where):
    """The LED grid with the window shown, on one platform."""
    return [
        (program, f"input, all LEDs flipping, window shown ({where}), vs steady LEDs",
         "reports/s", FLIP_SHOWN, ("BM_Input_Window", "reports_per_s"),
         [("ours>=", 8000), ("ratio>=", 0.5)]),
        (program, f"input reports lost, all LEDs flipping, window shown ({where})", "reports",
         (FLIP_SHOWN[0], "lost"), ("BM_Input_Window", "lost"), ("ours<", 1)),
        (program, f"LEDs shown after the stream stops, worst ({where}), vs a frame", "ms",
         (STOP_LATENCY, "stop_to_shown_max_ms"), (STOP_LATENCY, "frame_ms"), ("ours<=", 20)),
        (program, f"LEDs shown after the stream stops, median ({where}), vs a frame", "ms",
         (STOP_LATENCY, "stop_to_shown_p50_ms"), (STOP_LATENCY, "frame_ms"), None),
    ]


def records_figures(suffix, where):
    """The results database on one backend: a run recorded, the history of
    100,000 runs."""
    return [
        ("records_bench", f"recording a run (1 + 256 rows), {where}, vs bare insert", "ms",
         (f"BM_Record_{suffix}", "time"), (f"BM_Record_{suffix}_BareInsert", "time"),
         ("ours<=", 50)),
        ("records_bench", f"100,000 runs, first page, station + verdict, {where}, vs bare page",
         "ms", (f"BM_FirstPage_StationVerdict_{suffix}", "time"),
         (f"BM_FirstPage_Bare_{suffix}", "time"), ("ours<", 200)),
        ("records_bench", f"100,000 runs, first page, part of a serial, {where}, vs bare page",
         "ms", (f"BM_FirstPage_SerialPart_{suffix}", "time"),
         (f"BM_FirstPage_Bare_{suffix}", "time"), ("ours<", 200)),
        ("records_bench", f"100,000 runs, first page, a month + verdict, {where}, vs bare page",
         "ms", (f"BM_FirstPage_MonthVerdict_{suffix}", "time"),
         (f"BM_FirstPage_Bare_{suffix}", "time"), ("ours<", 200)),
        ("records_bench",
         f"100,000 runs, first page and count (history command), {where}, vs bare page", "ms",
         (f"BM_PageAndCount_StationVerdict_{suffix}", "time"),
         (f"BM_FirstPage_Bare_{suffix}", "time"), ("ours<", 200)),
        # Read on the GUI thread while the table scrolls: short of a visible stall.
        ("records_bench", f"100,000 runs, the window's page of 200 halfway down, {where}, "
         "vs bare page", "ms", (f"BM_WindowPageHalfway_{suffix}", "time"),
         (f"BM_FirstPage_Bare_{suffix}", "time"), ("ours<", 100)),
        ("records_bench", f"100,000 runs, yield + Paretos + per day/station, {where}, vs bare scan",
         "ms", (f"BM_Statistics_{suffix}", "time"), (f"BM_Statistics_BareScan_{suffix}", "time"),
         ("ours<", 1000)),
    ]


FIGURES = [
    # program, figure, unit, ours (benchmark, counter), baseline (benchmark, counter), target
    ("app_reports_bench", "input to the window's handler vs bare poll+read", "reports/s",
     ("BM_Input_Window", "reports_per_s"), ("BM_Input_BareLoop", "reports_per_s"),
     ("ours>=", 8000)),
    ("app_reports_bench", "input to the window's handler vs sync hand-over", "reports/s",
     ("BM_Input_Window", "reports_per_s"), ("BM_Input_HandOver", "reports_per_s"),
     ("ratio>=", 0.5)),
    ("app_reports_bench", "input, all 256 LEDs flipping, vs sync hand-over", "reports/s",
     ("BM_Input_Window_AllLeds", "reports_per_s"), ("BM_Input_HandOver", "reports_per_s"),
     None),
    *shown_window_figures("app_reports_bench", "offscreen"),
    *shown_window_figures("app_reports_bench@xcb", "Xvfb"),
    ("app_reports_bench", "input reports lost (window vs bare)", "reports",
     ("BM_Input_Window", "lost"), ("BM_Input_BareLoop", "lost"), ("ours<", 1)),
    ("app_reports_bench", "input latency p50, window vs bare", "us",
     ("BM_Input_Window_Latency", "p50_us"), ("BM_Input_BareLoop_Latency", "p50_us"),
     ("added<", 1000)),
    ("app_reports_bench", "input latency p99, window vs bare", "us",
     ("BM_Input_Window_Latency", "p99_us"), ("BM_Input_BareLoop_Latency", "p99_us"),
     ("added<", 1000)),
    ("app_reports_bench", "input latency p99, window vs sync hand-over", "us",
     ("BM_Input_Window_Latency", "p99_us"), ("BM_Input_HandOver_Latency", "p99_us"), None),
    ("app_reports_bench", "output report: WriteFile vs bare write()", "us",
     ("BM_Output_WriteFile", "time"), ("BM_Output_BareWrite", "time"), ("ratio<=", 1.5)),
    ("app_reports_bench", "click (dump + write) vs bare write()", "us",
     ("BM_Output_Click", "time"), ("BM_Output_BareWrite", "time"), None),
    ("app_reports_bench", "data handler, journal closed vs a window without one", "ns",
     ("BM_Handler_JournalClosed", "ns_per_report"),
     ("BM_Handler_JournalClosed", "baseline_ns_per_report"), ("ratio<=", 1.1)),
    ("app_reports_bench", "data handler, journal open vs a window without one", "ns",
     ("BM_Handler_JournalOpen", "ns_per_report"),
     ("BM_Handler_JournalOpen", "baseline_ns_per_report"), None),
    ("qualify_bench", "qualification run (528 steps) vs bare write+read", "steps/s",
     ("BM_Qualify_Run", "steps_per_s"), ("BM_Qualify_BareRoundTrip", "steps_per_s"),
     ("ratio>=", 0.5)),
    # At least 20 times fewer steps for the same verdict on a sound unit.
    ("qualify_bench", "steps to qualify a sound unit, fast screen vs full plan", "steps",
     ("BM_Qualify_Sound_FastScreen", "steps"), ("BM_Qualify_Sound_FullPlan", "steps"),
     ("ratio<=", 0.05)),
    ("qualify_bench", "time to qualify a sound unit (simulated), fast screen vs full plan", "ms",
     ("BM_Qualify_Sound_FastScreen", "time"), ("BM_Qualify_Sound_FullPlan", "time"), None),
    # Sockets side by side: four sound units take at most 1.3 times one alone.
    ("station_sockets_bench", "station: four sound units at once vs one alone", "ms",
     ("BM_Station_FourAtOnce", "time"), ("BM_Station_OneAlone", "time"), ("ratio<=", 1.3)),
    ("station_sockets_bench", "station: plug to first step vs plug to the scan's arrival, median",
     "ms", ("BM_Station_PlugToFirstStep", "first_step_ms"),
     ("BM_Station_PlugToFirstStep", "arrival_ms"), ("added<", 300)),
    ("station_sockets_bench", "station: plug to first step vs plug to the scan's arrival, worst",
     "ms", ("BM_Station_PlugToFirstStep", "first_step_max_ms"),
     ("BM_Station_PlugToFirstStep", "arrival_max_ms"), ("added<", 300)),
    ("app_qualify_bench", "Arrêter during a run until it has ended, worst, vs a queued event",
     "ms", ("BM_Qualify_Stop", "stop_max_ms"), ("BM_Qualify_Stop", "queued_max_ms"),
     ("ours<", 100)),
    ("app_qualify_bench", "Arrêter during a 3 s write until the run has ended, worst, vs a queued "
     "event", "ms", ("BM_Qualify_StopDuringASlowWrite", "stop_max_ms"),
     ("BM_Qualify_StopDuringASlowWrite", "queued_max_ms"), ("ours<", 100)),
    ("app_qualify_bench", "Arrêter during a run until it has ended, median, vs a queued event",
     "ms", ("BM_Qualify_Stop", "stop_p50_ms"), ("BM_Qualify_Stop", "queued_p50_ms"), None),
    ("app_window_bench", "UpdateLeds + paint, 256 change vs one-widget grid", "us",
     ("BM_Paint_UpdateLeds_AllChange", "time"), ("BM_Paint_Baseline_DiscGrid", "time"),
     ("ratio<=", 2.0)),
    ("app_window_bench", "UpdateLeds + paint, none change vs idle loop round", "us",
     ("BM_Paint_UpdateLeds_NoneChange", "time"), ("BM_Paint_Baseline_IdleRound", "time"), None),
    ("app_window_bench", "main window built and shown (in process) vs bare", "ms",
     ("BM_Startup_MainWindow", "time"), ("BM_Startup_Baseline_BareWindow", "time"), None),
    ("app_window_bench", "start-up, exec to shown window vs bare", "ms",
     ("BM_Startup_Exec_MainWindow", "time"), ("BM_Startup_Exec_Baseline_BareWindow", "time"),
     ("ours<", 500)),
    ("app_window_bench", "start-up peak memory vs bare", "MiB",
     ("BM_Startup_Exec_MainWindow", "peak_rss_MiB"),
     ("BM_Startup_Exec_Baseline_BareWindow", "peak_rss_MiB"), None),
    *records_figures("Sqlite", "SQLite"),
    *records_figures("Postgres", "PostgreSQL"),
    ("hid_scan_bench", "scan, nothing changed, N=8, vs open+identify walk", "ms",
     ("BM_Scan_Unchanged/8", "time"), ("BM_Baseline_OpenAndIdentify/8", "time"), None),
    ("hid_scan_bench", "scan, nothing changed, N=64, vs open+identify walk", "ms",
     ("BM_Scan_Unchanged/64", "time"), ("BM_Baseline_OpenAndIdentify/64", "time"), None),
    ("hid_scan_bench", "scan, nothing changed, N=512, vs open+identify walk", "ms",
     ("BM_Scan_Unchanged/512", "time"), ("BM_Baseline_OpenAndIdentify/512", "time"), None),
    ("hid_scan_bench", "scan, all N=512 arrive, vs open+identify walk", "ms",
     ("BM_Scan_AllArrive/512", "time"), ("BM_Baseline_OpenAndIdentify/512", "time"), None),
    # Linear in N: the time per device at N=512 stays near the one at N=8.
    ("hid_scan_bench", "scan per device, N=512 vs N=8 (linear: ratio near 1)", "us",
     ("BM_Scan_Unchanged/512", "per_device_us"), ("BM_Scan_Unchanged/8", "per_device_us"),
     ("ratio<=", 1.5)),
    ("linux_scan_bench", "scan on the umockdev testbed, N=64, vs hid_enumerate", "ms",
     ("BM_Scan_Umockdev/64", "scan_ms"), ("BM_Scan_Umockdev/64", "baseline_scan_ms"),
     ("ratio<=", 2.0)),
    ("linux_hotplug_bench", "150 devices plugged in a burst, all listed, vs one scan of them",
     "ms", ("BM_HotplugBurst/150", "listed_ms"), ("BM_HotplugBurst/150", "baseline_listed_ms"),
     ("ours<", 2000)),
    ("linux_hotplug_bench", "longest UI-loop stall in the burst vs in one scan of them", "ms",
     ("BM_HotplugBurst/150", "max_stall_ms"), ("BM_HotplugBurst/150", "baseline_max_stall_ms"),
     ("ours<", 100)),
    ("kernel_scan_bench", "first scan in the guest kernel, N=32, vs hid_enumerate", "ms",
     ("BM_Scan_Kernel/32", "scan_ms"), ("BM_Scan_Kernel/32", "baseline_scan_ms"),
     ("ratio<=", 1.5)),
    ("kernel_qualify_bench", "time to qualify a sound unit on the guest's gadget, fast screen vs "
     "full plan", "ms", ("BM_Qualify_Kernel", "qualify_ms"),
     ("BM_Qualify_Kernel", "baseline_qualify_ms"), None),
    ("kernel_qualify_bench", "steps to qualify a sound unit on the guest's gadget, fast screen vs "
     "full plan", "steps", ("BM_Qualify_Kernel", "steps"), ("BM_Qualify_Kernel", "baseline_steps"),
     ("ratio<=", 0.05)),
    ("platform_read_bench", "overlapped read vs bare poll+read", "reports/s",
     ("BM_OverlappedRead", "items_per_second"), ("BM_BarePollRead", "items_per_second"), None),
    ("hid_ondata_bench", "OnData (bursts) vs bare read loop", "reports/s",
     ("BM_OnData_Throughput", "reports_per_s"), ("BM_BareRead_Throughput", "reports_per_s"),
     None),
    ("hid_ondata_bench", "OnData latency p50 vs bare read loop", "us",
     ("BM_OnData_Latency", "p50_us"), ("BM_BareRead_Latency", "p50_us"), ("added<", 1000)),
    ("hid_ondata_bench", "OnData latency p99 vs bare read loop", "us",
     ("BM_OnData_Latency", "p99_us"), ("BM_BareRead_Latency", "p99_us"), ("added<", 1000)),
    ("hid_checkin_bench", "CheckIn, read thread sleep 100 ms, vs eventfd wake+join", "ms",
     ("BM_CheckIn/100", "time"), ("BM_Baseline_WakeAndJoin", "time"), ("ours<", 10)),
    ("hid_checkin_bench", "CheckIn, read thread sleep 2000 ms, vs eventfd wake+join", "ms",
     ("BM_CheckIn/2000", "time"), ("BM_Baseline_WakeAndJoin", "time"), ("ours<", 10)),
    ("hid_checkin_bench", "CheckIn slowest, sleep 2000 ms, vs eventfd wake+join", "ms",
     ("BM_CheckIn/2000", "max_ms"), ("BM_Baseline_WakeAndJoin", "max_ms"), ("ours<", 10)),
]

UNIT_SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def short_name(name):
    """'BM_X/64/iterations:20/real_time' is 'BM_X/64' here: arguments stay."""
    parts = name.split("/")
    kept = [parts[0]] + [p for p in parts[1:]
                         if ":" not in p and p not in ("real_time", "manual_time",
                                                       "process_time")]
    return "/".join(kept)


def program_of(data):
    context = data.get("context", {})
    name = context.get("executable", "").rsplit("/", 1)[-1]
    platform = context.get("qt_platform", "offscreen")
    return name if platform == "offscreen" else f"{name}@{platform}"


def value(entry, counter, unit):
    """The counter of an entry; 'time' is the real time per iteration in unit."""
    if counter == "time":
        seconds = entry["real_time"] * UNIT_SCALE[entry.get("time_unit", "ns")]
        return seconds / UNIT_SCALE[unit]
    if counter == "per_device_us":  # an inverted rate: seconds per device
        return entry["per_device"] * 1e6 if "per_device" in entry else None
    return entry.get(counter)


def check(target, ours, base):
    if target is None or ours is None or base is None:
        return ""
    if isinstance(target, list):
        notes = [check(t, ours, base) for t in target]
        met = all(n.startswith("met") for n in notes)
        return ("met: " if met else "MISSED: ") + "; ".join(
            n.split(": ", 1)[1] + ("" if n.startswith("met") else " (missed)") for n in notes)
    kind, limit = target
    if kind == "ratio<=":
        ok, text = base > 0 and ours / base <= limit, f"ratio <= {limit}"
    elif kind == "ratio>=":
        ok, text = base > 0 and ours / base >= limit, f"ratio >= {limit}"
    elif kind == "ours<":
        ok, text = ours < limit, f"< {limit:g}"
    elif kind == "ours<=":
        ok, text = ours <= limit, f"<= {limit:g}"
    elif kind == "ours>=":
        ok, text = ours >= limit, f">= {limit:g}"
    elif kind == "added<":
        ok, text = ours - base < limit, f"added {ours - base:.1f} < {limit:g}"
    else:
        return ""
    return ("met: " if ok else "MISSED: ") + text


def fmt(x):
    if x is None:
        return "-"
    if abs(x) >= 1000:
        return f"{x:,.0f}"
    if abs(x) >= 10:
        return f"{x:.1f}"
    return f"{x:.3g}"


def main(paths):
    runs = {}  # program -> {benchmark name -> entry}
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print(f"(unreadable result {path}: {e})")
            continue
        entries = {}
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            entries[short_name(b["name"])] = b
        runs.setdefault(program_of(data), {}).update(entries)

    rows, used = [], set()
    for program, figure, unit, (o_name, o_counter), (b_name, b_counter), target in FIGURES:
        entries = runs.get(program)
        if entries is None:
            continue
        o, b = entries.get(o_name), entries.get(b_name)
        used.update({(program, o_name), (program, b_name)})
        skipped = [e["name"] for e in (o, b) if e is not None and e.get("error_occurred")]
        ours = value(o, o_counter, unit) if o and not o.get("error_occurred") else None
        base = value(b, b_counter, unit) if b and not b.get("error_occurred") else None
        note = check(target, ours, base)
        if o is None or b is None:
            note = "not run"
        elif skipped:
            note = "FAILED: " + "; ".join(
                f"{e['name']}: {e.get('error_message', '')}" for e in (o, b) if e.get("error_occurred"))
        rows.append((f"{figure} ({unit})", ours, base, note))

    # Entries that carry their own baseline counters.
    named = set(used)
    for program, entries in sorted(runs.items()):
        for name, e in entries.items():
            if (program, name) in named:
                continue
            for key in sorted(e):
                if key.startswith("baseline_") and key[len("baseline_"):] in e:
                    mine = key[len("baseline_"):]
                    used.add((program, name))
                    rows.append((f"{program} {name}: {mine}", e[mine], e[key], ""))

    w = max([len(r[0]) for r in rows] + [6])
    print(f"{'figure':<{w}}  {'ours':>12}  {'baseline':>12}  {'ratio':>7}  target")
    print("-" * (w + 50))
    for figure, ours, base, note in rows:
        ratio = f"{ours / base:.2f}" if ours is not None and base not in (None, 0) else "-"
        print(f"{figure:<{w}}  {fmt(ours):>12}  {fmt(base):>12}  {ratio:>7}  {note}")

    left = [(p, n) for p, entries in sorted(runs.items()) for n in entries if (p, n) not in used]
    if left:
        print("\nWithout a baseline pair in this table (times per iteration):")
        for program, name in left:
            e = runs[program][name]
            counters = ", ".join(f"{k}={fmt(v)}" for k, v in e.items()
                                 if isinstance(v, (int, float)) and k not in (
                                     "real_time", "cpu_time", "iterations", "repetitions",
                                     "repetition_index", "threads", "family_index",
                                     "per_family_instance_index"))
            print(f"  {program} {name}: {fmt(e['real_time'])} {e.get('time_unit', 'ns')}"
                  + (f"; {counters}" if counters else ""))


if __name__ == "__main__":
    main(sys.argv[1:])
