#!/usr/bin/env python3
"""Turns a Google Benchmark JSON run into docs/benchmarks.md and the chart.

  report.py check RESULTS.json
      exits 1 when a benchmark failed for any reason but a peer rejecting an
      input (a wrong allocation count or size fails the run)
  report.py write RESULTS.json FRESH_DIR MACHINE.json PARSE.callgrind
            RELEASE.callgrind SOURCE OUT.md OUT.svg
      FRESH_DIR holds one JSON run per process of a single round (the
      malloc subjects on a fresh heap); their times are pooled per benchmark

Every figure is the median of the repetitions' CPU times with their minimum
and maximum; ratios compare medians of the same run, so that a shared,
noisy machine slows every side alike.
"""

import json
import math
import os
import statistics
import sys
from collections import defaultdict

import callgrind_summary

WIDE = ["wide_5k", "wide", "wide_500k"]
INPUTS = ["typical", "files", "real", "small", "deep"] + WIDE
OURS = ["ours_malloc", "ours_arena"]
STORING_PEERS = ["inih_copy", "iniparser", "simpleini", "boost_ptree", "glib_keyfile"]
PEERS = ["inih_nostore"] + STORING_PEERS
BASELINES = ["memchr_scan", "memcpy", "malloc_per_line", "floor_malloc", "floor_arena"]
PARSERS = OURS + ["reference"] + PEERS
CALLS = ["big_tree", "big_tree_replace"]
CRAFTED = ["crafted_2048", "crafted_8192", "crafted_32768"]
LOOKUPS = ["ours_find_key", "ours_tree_find", "index_find_record", "index_find_path",
           "index_build", "iniparser_find", "simpleini_find", "boost_ptree_find",
           "glib_keyfile_find"]
CHART = OURS + PEERS + ["memchr_scan"]
# The floors are drawn across each input's bars: what the fixed sequence of
# blocks costs with malloc and with an arena, beside the text's scan.
FLOORS = {"floor_malloc": "4,2", "floor_arena": "1,2"}
FLOOR_ABOUT = {"floor_malloc": "memchr scan + our blocks from malloc",
               "floor_arena": "memchr scan + our blocks from an arena"}
COLOURS = {"ours_malloc": "#1b6ac9", "ours_arena": "#5fa8f5", "inih_nostore": "#e07b00",
           "inih_copy": "#f2b45c", "iniparser": "#8d6e63", "simpleini": "#43a047",
           "boost_ptree": "#8e24aa", "glib_keyfile": "#d81b60", "memchr_scan": "#9e9e9e"}
ABOUT = {
    "ours_malloc": "parse (records and tree) and tovik_deinit, malloc/free callbacks",
    "ours_arena": "parse into a bump arena, then drop the arena",
    "reference": "the literal reference parser (tests/reference), malloc/free, tovik_deinit",
    "inih_nostore": "inih ini_parse_string, handler keeps nothing",
    "inih_copy": "inih, handler copies each pair into one malloc'd block",
    "iniparser": "iniparser_load of a file with the same bytes, iniparser_freedict",
    "simpleini": "SimpleIni LoadData, destructor",
    "boost_ptree": "Boost.PropertyTree read_ini from an istringstream",
    "glib_keyfile": "GKeyFile g_key_file_load_from_data ('#' comments), g_key_file_free",
    "memchr_scan": "memchr over the text counting line feeds",
    "memcpy": "memcpy of the text",
    "malloc_per_line": "one malloc per line, all freed at the end",
    "floor_malloc": "memchr scan + the exact malloc/free sequence of one parse and release",
    "floor_arena": "memchr scan + the same block sizes taken from a bump arena",
    "ours_find_key": "tovik_find_key of every key (linear by design)",
    "ours_tree_find": "tovik_find_tree_node segment by segment, every key",
    "index_find_record": "tovik::index find_record, every key",
    "index_find_path": "tovik::index find (dotted path), every key",
    "index_build": "building tovik::index once (per key line)",
    "iniparser_find": "iniparser_getstring, every key",
    "simpleini_find": "SimpleIni GetValue, every key",
    "boost_ptree_find": "ptree get_child_optional (section, then key), every key",
    "glib_keyfile_find": "g_key_file_get_value (and g_free), every key",
}


def load_runs(*paths):
    """{name: {"times": [...], "counters": {...}, "error": text}} from the
    per-repetition entries of one run, or pooled over the runs of several
    files; the context is the first file's."""
    runs = defaultdict(lambda: {"times": [], "counters": {}, "error": ""})
    context = None
    for path in paths:
        with open(path, encoding="utf-8") as results:
            data = json.load(results)
        if context is None:
            context = data.get("context", {})
        for entry in data["benchmarks"]:
            if entry.get("run_type") == "aggregate":
                continue
            # A run of a fixed number of iterations carries it in its name.
            name = entry.get("run_name", entry["name"]).split("/iterations:")[0]
            run = runs[name]
            if entry.get("error_occurred"):
                run["error"] = entry.get("error_message", "error")
                continue
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry.get("time_unit", "ns")]
            run["times"].append(entry["cpu_time"] * scale)
            for key, value in entry.items():
                if isinstance(value, (int, float)) and key not in (
                        "cpu_time", "real_time", "iterations", "repetitions", "repetition_index",
                        "threads", "family_index", "per_family_instance_index"):
                    run["counters"].setdefault(key, []).append(value)
    return context or {}, dict(runs)


def check(path):
    _, runs = load_runs(path)
    failed = [(name, run["error"]) for name, run in runs.items()
              if run["error"] and not (run["error"].startswith("rejected:")
                                       and name.split("/")[0] in PEERS)]
    for name, error in failed:
        print(f"{name}: {error}")
    if not runs:
        print("no benchmark ran")
    print(f"{len(runs) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed or not runs else 0


class Figures:
    def __init__(self, runs):
        self.runs = runs

    def median(self, subject, corpus):
        run = self.runs.get(f"{subject}/{corpus}")
        return statistics.median(run["times"]) if run and run["times"] else None

    def spread(self, subject, corpus):
        times = self.runs[f"{subject}/{corpus}"]["times"]
        return min(times), max(times)

    def counter(self, subject, corpus, name):
        run = self.runs.get(f"{subject}/{corpus}")
        values = run["counters"].get(name) if run else None
        return statistics.median(values) if values else None

    def error(self, subject, corpus):
        run = self.runs.get(f"{subject}/{corpus}")
        return run["error"] if run else "not run"

    def ratio(self, slow, fast, corpus):
        a, b = self.median(slow, corpus), self.median(fast, corpus)
        return a / b if a and b else None

    def fastest(self, subjects, corpus):
        timed = [(self.median(s, corpus), s) for s in subjects if self.median(s, corpus)]
        return min(timed) if timed else (None, None)


def seconds(value):
    if value is None:
        return "–"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if value >= scale:
            return f"{value / scale:.3g} {unit}"
    return f"{value / 1e-9:.3g} ns"


def times(value):
    return "–" if value is None else f"{value:.3g}×"


def throughput_table(fig, corpus, size):
    rows = ["| subject | median | min – max | MB/s | ns per key line | time ÷ memchr scan |"
            " time ÷ ours_malloc | pairs kept |", "|---|---|---|---|---|---|---|---|"]
    for subject in PARSERS + BASELINES:
        median = fig.median(subject, corpus)
        if median is None and fig.error(subject, corpus) == "not run":
            continue
        if median is None:
            rows.append(f"| {subject} | {fig.error(subject, corpus)} | | | | | | |")
            continue
        low, high = fig.spread(subject, corpus)
        per_line = fig.counter(subject, corpus, "ns_per_key_line")
        rows.append(
            f"| {subject} | {seconds(median)} | {seconds(low)} – {seconds(high)} | "
            f"{size / median / 1e6:.1f} | {per_line * 1e9:.1f} | "
            f"{times(fig.ratio(subject, 'memchr_scan', corpus))} | "
            f"{times(fig.ratio(subject, 'ours_malloc', corpus))} | {kept(fig, subject, corpus)} |")
    return rows


def kept(fig, subject, corpus):
    """Pairs a parser holds afterwards: peers that merge repeated sections
    and keys keep fewer than the input has."""
    name = "records" if subject in OURS else "pairs"
    value = fig.counter(subject, corpus, name)
    return "" if value is None else f"{value:.0f}"


def megabytes(size):
    return f"{size / 1e6:.2f} MB" if size >= 1e5 else f"{size / 1e3:.2f} KB"


def at_least(measured, goal):
    if measured is None:
        return "–", "not measured"
    verdict = "held" if measured >= goal else "missed"
    margin = measured / goal
    return times(measured), (f"held, {margin:.2f}× the goal" if verdict == "held"
                             else f"missed, {1 / margin:.2f}× short of it")


def at_most(measured, goal):
    if measured is None:
        return "–", "not measured"
    margin = goal / measured
    return times(measured), (f"held, {margin:.2f}× inside" if measured <= goal
                             else f"missed, {1 / margin:.2f}× over")


def ratio_to(verdict, measured, goal, of):
    """A verdict on the ratio of medians `of` (what is divided by what)."""
    shown, text = verdict(measured, goal)
    return (shown if measured is None else f"{shown} ({of})"), text


def targets(fig, fresh):
    rows = ["| target | measured | verdict |", "|---|---|---|"]

    def add(text, outcome):
        rows.append(f"| {text} | {outcome[0]} | {outcome[1]} |")

    def faster(corpus, ours, peer, goal):
        add(f"{corpus}: {ours} ≥ {goal}× faster than {peer}",
            ratio_to(at_least, fig.ratio(peer, ours, corpus), goal, f"{peer} ÷ {ours}"))

    def within(corpus, slow, fast, goal, text=None, bound="", figures=fig):
        shown, verdict = ratio_to(at_most, figures.ratio(slow, fast, corpus), goal,
                                  f"{slow} ÷ {fast}")
        add(text or f"{corpus}: {slow} within {goal}× of {fast}", (shown, verdict + bound))

    # The blocks and their order are fixed, so no parse with malloc takes less
    # time than floor_malloc making and releasing the same blocks: where that
    # alone is slower than a peer, being faster than it is out of reach.
    def floor_bound(corpus, peer, figures=fig):
        floor = figures.ratio("floor_malloc", peer, corpus)
        if floor is None or floor <= 1:
            return ""
        return f"; out of reach: floor_malloc alone is {times(floor)} {peer} in this run"

    for corpus in WIDE[:2]:
        within(corpus, "ours_arena", "inih_nostore", 1,
               f"{corpus}: ours_arena no slower than inih_nostore")
    within("wide_500k", "ours_arena", "glib_keyfile", 3)
    for corpus in CALLS:
        within(corpus, "ours_calls", "reference_calls", 1.2,
               f"{corpus}: each one-key call within 1.2× of the literal builder's")
    within(CRAFTED[-1], "ours_crafted", "ours_shuffled", 1.5,
           f"{CRAFTED[-1]}: names crafted against the arena's addresses within 1.5× of the "
           "same names shuffled")
    # filing index: the order that makes every entry fall between the two before it
    within(CRAFTED[-1], "ours_converging", "ours_shuffled", 1.5,
           f"{CRAFTED[-1]}: the same names converging from both ends within 1.5× of them "
           "shuffled")
    faster("files", "ours_arena", "inih_nostore", 3)
    within("files", "ours_malloc", "floor_malloc", 1.5)
    faster("typical", "ours_arena", "inih_nostore", 5)
    within("typical", "ours_arena", "memchr_scan", 3)
    within("typical", "ours_malloc", "floor_malloc", 1.3)
    within("deep", "ours_malloc", "floor_malloc", 1.3)
    best, name = fig.fastest(PEERS, "small")
    ours = fig.median("ours_malloc", "small")
    add(f"small: parse + deinit ≥ 2× faster than the fastest peer ({name})",
        ratio_to(at_least, best / ours if best and ours else None, 2, f"{name} ÷ ours_malloc"))
    within("typical", "ours_layer_replace", "ours_layer_first", 2,
           "layering: a second call with TOVIK_FLAG_REPLACE over every key of typical "
           "costs at most 2× the first")
    # --- work per byte and per record: malloc against the peers that store, and
    # the instruction counts of the profile (added by work_targets below) ---
    for corpus in ("typical", "files", "wide_5k", "small"):
        within(corpus, "ours_malloc", "inih_copy", 1,
               f"{corpus}: ours_malloc faster than inih_copy", floor_bound(corpus, "inih_copy"))
    within("deep", "ours_malloc", "floor_malloc", 1.5)
    faster("typical", "ours_arena", "inih_nostore", 4)
    # The malloc targets again for the first round on a fresh heap.
    for corpus in ("typical", "files", "wide_5k", "small"):
        within(corpus, "ours_malloc", "inih_copy", 1,
               f"{corpus}, fresh process: ours_malloc faster than inih_copy",
               floor_bound(corpus, "inih_copy", fresh), fresh)
    within("typical", "ours_malloc", "floor_malloc", 1.3,
           "typical, fresh process: ours_malloc within 1.3× of floor_malloc", figures=fresh)
    within("deep", "ours_malloc", "floor_malloc", 1.5,
           "deep, fresh process: ours_malloc within 1.5× of floor_malloc", figures=fresh)
    # --- end of work per byte and per record ---
    exact = all(fig.error(s, c) in ("", "not run") for s in OURS for c in INPUTS)
    rows.append("| allocated bytes equal the defined block sizes, every input | "
                f"{'equal' if exact else 'differ'} | {'held' if exact else 'missed'} |")
    return rows


def input_bytes(fig, corpus):
    """The size of an input, from the memchr scan's rate and time."""
    rate, time = fig.counter("memchr_scan", corpus, "bytes_per_second"), fig.median(
        "memchr_scan", corpus)
    return rate * time if rate and time else None


def work_targets(fig, parse_profile):
    """Instruction counts of the profiled parse of typical (malloc callbacks)
    against their goals: the whole parse, the scanning pass per input byte and
    the filing pass per record, each pass without the allocator callbacks it
    calls."""
    costs = callgrind_summary.pass_costs(parse_profile)
    size = input_bytes(fig, "typical")
    records = fig.counter("ours_malloc", "typical", "records")
    rows = []

    def add(text, measured, goal, shown, bound=""):
        verdict = at_most(measured, goal)[1] if measured is not None else "not measured"
        rows.append(f"| {text} | {shown} | {verdict}{bound} |")

    # The blocks and their order are fixed, so the callbacks' share is a floor.
    allocation = costs["scanning_allocation"] + costs["filing_allocation"]
    add("typical, callgrind of the parse with malloc callbacks: ≤ 25 M instructions",
        costs["total"] / 1e6, 25,
        f"{costs['total'] / 1e6:.1f} M, the allocate callbacks {allocation / 1e6:.1f} M of it",
        "; out of reach: the allocate callbacks alone exceed it" if allocation > 25e6 else "")
    own_scan = costs["scanning"] - costs["scanning_allocation"]
    per_byte = own_scan / size if size else None
    add("typical, callgrind: the scanning pass ≤ 4 instructions per input byte beside the "
        "record allocations", per_byte, 4,
        "–" if per_byte is None else f"{per_byte:.2f} ({own_scan:,} over {size:,.0f} bytes)")
    own_filing = costs["filing"] - costs["filing_allocation"]
    per_record = own_filing / records if records else None
    add("typical, callgrind: the filing pass ≤ 120 instructions per record beside the node "
        "allocations", per_record, 120,
        "–" if per_record is None else f"{per_record:.0f} ({own_filing:,} over "
        f"{records:,.0f} records)")
    return rows


def wide_table(fig):
    """Time per key as one sibling list grows: flat when filing is linear."""
    subjects = ["ours_arena", "ours_malloc", "reference", "inih_nostore", "glib_keyfile",
                "simpleini", "boost_ptree", "iniparser"]
    rows = ["| keys in one section | " + " | ".join(subjects) + " |",
            "|---|" + "---|" * len(subjects)]
    for corpus in WIDE:
        cells = []
        for subject in subjects:
            per_line = fig.counter(subject, corpus, "ns_per_key_line")
            cells.append("–" if per_line is None else f"{per_line * 1e9:.4g}")
        keys = fig.counter("inih_nostore", corpus, "pairs")
        label = f"{keys:,.0f} ({corpus})" if keys else corpus
        rows.append(f"| {label} | " + " | ".join(cells) + " |")
    return rows


def calls_table(fig):
    rows = ["| calls into a 20,000-node root list | ours, per call | literal builder, per call "
            "| ours ÷ literal | root nodes after |", "|---|---|---|---|---|"]
    for corpus in CALLS:
        nodes = fig.counter("ours_calls", corpus, "root_nodes")
        rows.append(f"| {corpus} | {seconds(fig.median('ours_calls', corpus))} | "
                    f"{seconds(fig.median('reference_calls', corpus))} | "
                    f"{times(fig.ratio('ours_calls', 'reference_calls', corpus))} | "
                    f"{'–' if nodes is None else f'{nodes:.0f}'} |")
    return rows


def crafted_table(fig):
    rows = ["| root names | crafted order: ns per key | shuffled: ns per key | "
            "converging from both ends: ns per key | crafted ÷ shuffled | converging ÷ shuffled |",
            "|---|---|---|---|---|---|"]
    orders = ("ours_crafted", "ours_shuffled", "ours_converging")
    for corpus in CRAFTED:
        values = [fig.counter(order, corpus, "ns_per_key") for order in orders]
        cells = ["–" if value is None else f"{value * 1e9:.4g}" for value in values]
        rows.append(f"| {corpus.split('_')[1]} | {' | '.join(cells)} | "
                    f"{times(fig.ratio('ours_crafted', 'ours_shuffled', corpus))} | "
                    f"{times(fig.ratio('ours_converging', 'ours_shuffled', corpus))} |")
    return rows


def layering_table(fig):
    first = fig.median("ours_layer_first", "typical")
    second = fig.median("ours_layer_replace", "typical")
    return ["| first call (typical into an empty context) | second call (every key again, "
            "TOVIK_FLAG_REPLACE) | second ÷ first |", "|---|---|---|",
            f"| {seconds(first)} | {seconds(second)} | "
            f"{times(second / first if first and second else None)} |"]


def lookup_table(fig):
    rows = ["| subject | what | small: ns per key | typical: ns per key |", "|---|---|---|---|"]
    for subject in LOOKUPS:
        cells = []
        for corpus in ("small", "typical"):
            name = "ns_per_key_line" if subject == "index_build" else "ns_per_lookup"
            value = fig.counter(subject, corpus, name)
            cells.append(fig.error(subject, corpus) if value is None else f"{value * 1e9:.4g}")
        rows.append(f"| {subject} | {ABOUT[subject]} | {cells[0]} | {cells[1]} |")
    return rows


HEAP_SUBJECTS = ["ours_malloc", "inih_copy", "simpleini", "glib_keyfile", "boost_ptree",
                 "iniparser"]


def memory_table(fig):
    rows = ["| input | records | nodes | blocks | bytes requested (= defined sizes) | "
            "requested per record | heap per key line: " + " | ".join(HEAP_SUBJECTS) + " |",
            "|---|" + "---|" * (5 + len(HEAP_SUBJECTS))]
    for corpus in INPUTS:
        ours = lambda name: fig.counter("ours_malloc", corpus, name)
        if ours("records") is None:
            rows.append(f"| {corpus} | {fig.error('ours_malloc', corpus)} |"
                        + " |" * (4 + len(HEAP_SUBJECTS)))
            continue
        heaps = [fig.counter(s, corpus, "heap_per_key_line") for s in HEAP_SUBJECTS]
        rows.append(f"| {corpus} | {ours('records'):.0f} | {ours('nodes'):.0f} | "
                    f"{ours('allocations'):.0f} | {ours('alloc_bytes'):.0f} | "
                    f"{ours('bytes_per_record'):.1f} | "
                    + " | ".join("–" if h is None else f"{h:.0f}" for h in heaps) + " |")
    return rows


def profile_section(parse_path, release_path, source):
    rows = []
    for title, path in (("parse (tovik_parse_data_ex)", parse_path),
                        ("release (tovik_deinit)", release_path)):
        result = callgrind_summary.summarise(path, source)
        total = result["total"] or 1
        rows += [f"**{title}**: {result['total']:,} instructions in all.", "",
                 "| part | instructions | share |", "|---|---|---|"]
        for part, cost in sorted(result["parts"].items(), key=lambda item: -item[1]):
            rows.append(f"| {part} | {cost:,} | {100 * cost / total:.1f}% |")
        rows += ["", "| function (inlined code counted where it is defined) | instructions "
                 "| share |", "|---|---|---|"]
        for name, cost in sorted(result["functions"].items(), key=lambda item: -item[1])[:12]:
            rows.append(f"| {name} | {cost:,} | {100 * cost / total:.1f}% |")
        rows.append("")
    return rows


def rate_text(mbps):
    return f"{mbps:.0f}" if mbps >= 100 else f"{mbps:.3g}"


def write_chart(fig, path):
    bar, gap, label_width, plot_width, top = 13, 14, 110, 560, 46
    low, high = 0.01, 20000.0  # MB/s, log scale
    x_of = lambda mbps: label_width + plot_width * (
        math.log10(max(mbps, low)) - math.log10(low)) / (math.log10(high) - math.log10(low))
    groups = [c for c in INPUTS if any(fig.median(s, c) for s in CHART)]
    plot_bottom = top + len(groups) * (len(CHART) * bar + gap)
    legend_rows = (len(CHART) + 2) // 3
    height = plot_bottom + 14 + (legend_rows + 1) * 18
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{label_width + plot_width + 100}" '
           f'height="{height}" font-family="sans-serif" font-size="11">',
           '<rect width="100%" height="100%" fill="white"/>',
           f'<text x="{label_width}" y="16" font-size="13" font-weight="bold">'
           'Parse and release throughput in MB/s, higher is better '
           '(log scale, median CPU time); dashed: the floors</text>']
    for decade in range(-2, 5):
        x = x_of(10.0 ** decade)
        out.append(f'<line x1="{x:.1f}" y1="{top - 8}" x2="{x:.1f}" y2="{plot_bottom - gap}" '
                   'stroke="#ddd"/>')
        out.append(f'<text x="{x:.1f}" y="{top - 11}" text-anchor="middle" fill="#555">'
                   f'{10.0 ** decade:g}</text>')
    y = top
    for corpus in groups:
        out.append(f'<text x="{label_width - 8}" y="{y + len(CHART) * bar / 2 + 4:.1f}" '
                   f'text-anchor="end" font-weight="bold">{corpus}</text>')
        for subject in CHART:
            speed = fig.counter(subject, corpus, "bytes_per_second")
            if speed:
                mbps = speed / 1e6
                width = x_of(mbps) - label_width
                out.append(f'<rect x="{label_width}" y="{y}" width="{width:.1f}" '
                           f'height="{bar - 2}" fill="{COLOURS[subject]}"/>')
                out.append(f'<text x="{label_width + width + 4:.1f}" y="{y + bar - 3}" '
                           f'fill="#333">{rate_text(mbps)}</text>')
            else:
                out.append(f'<text x="{label_width + 4}" y="{y + bar - 3}" fill="#999">'
                           f'{subject}: not measured (see the table)</text>')
            y += bar
        group_top = y - len(CHART) * bar
        for floor, dash in FLOORS.items():
            speed = fig.counter(floor, corpus, "bytes_per_second")
            if speed:
                x = x_of(speed / 1e6)
                out.append(f'<line x1="{x:.1f}" y1="{group_top - 2}" x2="{x:.1f}" '
                           f'y2="{y}" stroke="#000" stroke-width="1.5" '
                           f'stroke-dasharray="{dash}"/>')
        y += gap
    for index, floor in enumerate(FLOORS):
        lx = label_width + index * 285
        ly = plot_bottom + 14 + legend_rows * 18
        out.append(f'<line x1="{lx}" y1="{ly - 9}" x2="{lx}" y2="{ly + 1}" stroke="#000" '
                   f'stroke-width="1.5" stroke-dasharray="{FLOORS[floor]}"/>')
        out.append(f'<text x="{lx + 8}" y="{ly}">{floor}: {FLOOR_ABOUT[floor]}</text>')
    for index, subject in enumerate(CHART):
        lx = label_width + (index % 3) * 190
        ly = plot_bottom + 14 + (index // 3) * 18
        out.append(f'<rect x="{lx}" y="{ly - 9}" width="10" height="10" '
                   f'fill="{COLOURS[subject]}"/>')
        out.append(f'<text x="{lx + 14}" y="{ly}">{subject}</text>')
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as chart:
        chart.write("\n".join(out) + "\n")


def section(title, text, table):
    return ["", f"## {title}", "", text, ""] + table


def write(results, fresh_dir, machine_path, parse_profile, release_profile, source, md_path,
          svg_path):
    context, runs = load_runs(results)
    fig = Figures(runs)
    fresh = Figures(load_runs(*(os.path.join(fresh_dir, name)
                                for name in sorted(os.listdir(fresh_dir))))[1])
    with open(machine_path, encoding="utf-8") as machine_file:
        machine = json.load(machine_file)
    repetitions = max((len(run["times"]) for run in runs.values()), default=0)
    lines = [
        "# Benchmarks",
        "",
        "Generated by `bench/run.sh` from one run of `daduzozi_bench`; do not edit by hand.",
        "",
        "## Machine and run",
        "",
        f"- CPU: {machine['cpu']}, {machine['cores']} cores "
        f"(Google Benchmark saw {context.get('num_cpus', '?')} at "
        f"{context.get('mhz_per_cpu', '?')} MHz)",
        f"- Compiler: {machine['compiler']}; build type Release (the `bench` preset)",
        f"- Library: commit {machine['commit']}",
        f"- Date: {machine['date']}; load average at the start: {machine['load']}",
        f"- Command: `{machine['command']}`",
        f"- {repetitions} repetitions; every time is the median of the repetitions' CPU "
        "times, with their minimum and maximum. Ratios compare medians of the same run.",
        "",
        "![Throughput per input and parser](benchmarks.svg)",
        "",
        "## Targets",
        "",
        "Ratios of medians from this run. A peer counts as \"storing\" when it keeps the "
        "pairs it read (every peer but inih_nostore). Google Benchmark times many rounds in "
        "one process, so the malloc figures are those of a heap that earlier rounds filled "
        "and freed; rows marked \"fresh process\" take instead the median of eleven processes "
        "that each time one round, the first of that process.",
        "",
    ]
    lines += targets(fig, fresh)
    lines += work_targets(fig, parse_profile)
    lines += ["", "## Parse and release, per input", ""]
    lines += ["| subject | what is timed |", "|---|---|"]
    lines += [f"| {s} | {ABOUT[s]} |" for s in PARSERS + BASELINES]
    for corpus in INPUTS:
        size = (fig.counter("memchr_scan", corpus, "bytes_per_second") or 0) * (
            fig.median("memchr_scan", corpus) or 0)
        keys = fig.counter("inih_nostore", corpus, "pairs")
        lines += ["", f"### {corpus} ({megabytes(size)}"
                  + (f", {keys:.0f} pairs read by inih" if keys else "") + ")", ""]
        lines += throughput_table(fig, corpus, size)
    lines += section(
        "One long sibling list",
        "Nanoseconds per key line for one section of n distinct keys; a flat row means time "
        "linear in the keys. The literal builder and iniparser, whose times grow with the "
        "square of the keys, run only on the smaller sizes.", wide_table(fig))
    lines += section(
        "Many small calls into a big tree",
        "A context holding 20,000 root nodes (added with tovik_add_valuenode) takes 300 parse "
        "calls of one key line each, one benchmark iteration per call: every other call names "
        "an existing root node, spread evenly over the list, the others add a name. The literal "
        "builder is the reference parser of `tests/reference` on the same calls.",
        calls_table(fig))
    lines += section(
        "Names crafted against known addresses",
        "Root names of one bucket of the filing index, ordered against a caller's arena whose "
        "address the author of the names knew (`tests/support/crafted_filing_order.hpp`), "
        "beside the same names shuffled; the arena is emptied before each parse, so every "
        "node lands where the names were crafted for. A flat row and equal columns mean that "
        "no order costs more than another.", crafted_table(fig))
    lines += section(
        "Layering",
        "The first call parses typical into an empty context; the second parses, with "
        "TOVIK_FLAG_REPLACE, a text naming every key of typical again under its section with "
        "another value, and releases the nodes it replaces. Only the call itself is timed in "
        "each; malloc/free callbacks.", layering_table(fig))
    lines += ["", "## Lookups of every key", ""] + lookup_table(fig)
    lines += section(
        "Memory",
        "Bytes requested by the parser are checked in every run against the sizes the records "
        "and nodes define (fixed fields plus (length + 1) rounded up to 4 per text); a "
        "difference fails the benchmark. Heap per key line is the growth of glibc's in-use heap "
        "(mallinfo2: uordblks + hblkhd, chunk headers included) while one parsed result is "
        "held, divided by the key lines of the input; GLib runs with G_SLICE=always-malloc so "
        "that its blocks are counted too.", memory_table(fig))
    lines += ["", "## Where the time goes", "",
              "Instruction counts from `valgrind --tool=callgrind` of "
              "`daduzozi_profile_driver typical` (the library built as in Release, with debug "
              "lines). Inlined code is charged to the function that defines it; the list "
              "link helpers, shared by records and nodes, are counted apart; each other part is the "
              "code of its files (scanner: src/scanner.hpp and src/block_classes.hpp; tree "
              "builder: src/filing.hpp and src/tree.hpp; blocks: src/blocks.hpp); "
              "calls into memcpy/memchr/memcmp are charged to their caller, and allocation is "
              "everything inside the malloc/free callbacks. Instructions are not time: cache "
              "misses on the sibling lists weigh more than their count.", ""]
    lines += profile_section(parse_profile, release_profile, source)
    lines += ["## Inputs", "",
              "- typical, files, small, deep, wide_5k, wide (50,000 keys), wide_500k: made by "
              "`tests/support/corpus.cpp` from fixed seeds (the same bytes on every machine). "
              "files is shaped like many small real files in one buffer: 25,000 top-level "
              "sections of 1–8 keys under 5,000 distinct names, each seen at least three times "
              "and a few in thousands of sections, so that full names repeat.",
              "- real: the plain INI-style files found on the machine running the benchmark "
              "(systemd units, .desktop files, setup.cfg, *.ini under /etc, /usr/lib, "
              "/usr/local/lib and /usr/share), concatenated in path order; files with line "
              "continuations, indented lines, keys outside a section or over-long lines are "
              "left out so that every reader reads the same text. Its size and figures "
              "differ between machines, and no target is set on it.",
              "- GKeyFile reads the same text with ';' comment markers turned into '#'. "
              "iniparser reads a temporary file holding the text (it has no in-memory "
              "entry point). Boost refuses inputs with a repeated section name, such as the "
              "concatenated real files and files. iniparser, whose dictionary compares each "
              "new key with every entry, does not run on wide_500k; the literal reference "
              "parser runs only on " + (", ".join(c for c in INPUTS if fig.median("reference", c))
                                      or "no input") + ".", ""]
    with open(md_path, "w", encoding="utf-8") as md:
        md.write("\n".join(lines))
    write_chart(fig, svg_path)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2]))
    if len(sys.argv) == 10 and sys.argv[1] == "write":
        write(*sys.argv[2:])
        sys.exit(0)
    print(__doc__)
    sys.exit(2)
