"""Instruction counts of one profiled run, per library function and per part.

Reads a callgrind output written with --compress-strings=no --compress-pos=no
and the library's sources. Inlined code keeps its source lines, so every cost
line inside a library source is charged to the top-level function whose
definition encloses that line, however the optimiser merged them. Calls from
the library into the allocator callbacks are charged to "allocation"; calls
into the C library (memcpy, memchr, memcmp) to the calling function.
"""

import glob
import os
import re
from collections import defaultdict, namedtuple

ALLOCATOR_CALLBACKS = ("profile_alloc", "profile_free")
DEFINITION = re.compile(r"^\s*(?!namespace|struct|class|enum|using|typedef|return|else|#|//|extern)"
                        r"[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)\s*\(")
NOT_NAMES = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype"}


def function_starts(source_path):
    """(first line, name) of every function definition, members too, in order."""
    starts = []
    with open(source_path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = DEFINITION.match(line)
            if match and match.group(1) not in NOT_NAMES and not line.rstrip().endswith(";"):
                starts.append((number, match.group(1)))
    return starts


def enclosing_function(starts, line):
    name = "(file scope)"
    for first, candidate in starts:
        if first > line:
            break
        name = candidate
    return name


# The part of the library each source file holds.
PARTS = {"scanner.hpp": "scanner", "block_classes.hpp": "scanner", "filing.hpp": "tree builder",
         "tree.hpp": "tree builder", "blocks.hpp": "blocks", "tovik.cpp": "entry points"}


def part_of(path, name):
    """The list link helpers serve records and nodes alike; the rest belongs
    to the part its file holds."""
    if name.startswith("list_"):
        return "list links"
    return PARTS.get(os.path.basename(path), "library")


def library_sources(source_dir):
    """{path: function starts} of every source file of the library."""
    return {path: function_starts(path)
            for path in sorted(glob.glob(os.path.join(source_dir, "*.[ch]pp")))}


def base_name(symbol):
    """"(anonymous namespace)::on_key(tovik_ctx*)" -> "on_key"."""
    match = re.search(r"(\w+)\(", symbol)
    return match.group(1) if match else symbol

CostLine = namedtuple("CostLine", "summary function function_file current_file callee in_call "
                                  "number cost")


def cost_lines(callgrind_path):
    """The cost lines of an uncompressed callgrind profile, each with the
    function, files and call it stands in, and the summary line. A cost line
    of a relative position (+, -, *) has no number of its own."""
    current_file = function_file = function = callee = ""
    in_call = False
    with open(callgrind_path, encoding="utf-8", errors="replace") as profile:
        for raw in profile:
            line = raw.rstrip("\n")
            if line.startswith("summary:"):
                yield CostLine(int(line.split()[1]), "", "", "", "", False, None, 0)
            elif line.startswith("fl="):
                current_file = function_file = line[3:]
            elif line.startswith(("fi=", "fe=")):
                current_file = line[3:]
            elif line.startswith("fn="):
                function = base_name(line[3:])
            elif line.startswith("cfn="):
                callee = line[4:]
            elif line.startswith("calls="):
                in_call = True
            elif line[:1] and (line[0].isdigit() or line[0] in "+-*"):
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 and fields[1].isdigit() else 0
                number = int(fields[0]) if fields[0].isdigit() else None
                yield CostLine(None, function, function_file, current_file, callee, in_call,
                               number, cost)
                in_call = False


def summarise(callgrind_path, source_dir):
    sources = library_sources(source_dir)
    per_function = defaultdict(int)
    per_part = defaultdict(int)
    total = summary = 0
    for line in cost_lines(callgrind_path):
        if line.summary is not None:
            summary = line.summary
        elif line.number is not None:
            charged = charge(sources, line)
            if charged:
                function, part = charged
                per_function[function] += line.cost
                per_part[part] += line.cost
                total += line.cost
    return {"summary": summary, "total": total, "functions": dict(per_function),
            "parts": dict(per_part)}


def charge(sources, line):
    """(function, part) a cost line is charged to, or None when the cost is
    already counted elsewhere (callees' own lines, calls into the library).
    Lines of headers inlined into a library function go to the function of
    the header that defines them."""
    if line.current_file in sources:
        caller = enclosing_function(sources[line.current_file], line.number)
        caller_file = line.current_file
    elif line.function_file in sources:
        caller, caller_file = line.function, line.function_file
    else:
        return None
    if not line.in_call:
        return caller, part_of(caller_file, caller)
    if line.callee.startswith(ALLOCATOR_CALLBACKS):
        return "malloc/free callbacks", "allocation"
    callee = line.callee
    if "(anonymous namespace)" in callee or any(
            callee.startswith(name) and callee[len(name):len(name) + 1] in ("", "(")
            for starts in sources.values() for _, name in starts):
        return None
    return caller, part_of(caller_file, caller)


def pass_costs(callgrind_path, filing="build_tree"):
    """Instructions of one profiled parse, split into its two passes: the
    whole (summary), the filing pass with everything it calls (the function
    `filing` inclusive), and the allocator callbacks called by each. The
    scanning pass is the rest. Reads the same uncompressed output as
    summarise()."""
    total = filing_all = filing_allocation = all_allocation = 0
    for line in cost_lines(callgrind_path):
        if line.summary is not None:
            total = line.summary
            continue
        allocation = line.in_call and line.callee.startswith(ALLOCATOR_CALLBACKS)
        if line.function == filing:
            filing_all += line.cost
            filing_allocation += line.cost if allocation else 0
        if allocation and not line.function.startswith(ALLOCATOR_CALLBACKS):
            all_allocation += line.cost
    return {"total": total, "filing": filing_all, "filing_allocation": filing_allocation,
            "scanning": total - filing_all,
            "scanning_allocation": all_allocation - filing_allocation}
