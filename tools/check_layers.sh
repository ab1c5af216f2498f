#!/usr/bin/env bash
# Holds the code to the direction of the libraries declared in src/layers.txt.
#
# 1. layers.txt itself: every folder of src/ is named exactly once, every
#    subsystem a line names exists, and the declared graph has no cycle but
#    the pairs it names ("a <-> b: reason").
# 2. Every #include "<sub>/..." in src/<x>/ and tests/<x>/ names <x> itself
#    or a subsystem <x> stands on (its line's subsystems and, through their
#    lines, everything below them). A subsystem of a group may also include
#    the other members of its group. A test's relative include of another
#    tests/<sub>/ folder counts as an include of <sub>; one of tests/common
#    counts as what that header includes.
# 3. The cycles of the include graph as it is (every include line counted):
#    each strongly connected set of subsystems must be one subsystem, a named
#    pair or part of one group; any other cycle is printed and refused.
# Prints each offence; status 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - <<'PY'
import os, re, sys

bad = []
deps, groups, member_of, pairs = {}, {}, {}, set()
for n, raw in enumerate(open("src/layers.txt"), 1):
    line = raw.split("#", 1)[0].strip()
    if not line:
        continue
    m = re.fullmatch(r"([a-z_]+)\s*<->\s*([a-z_]+)\s*:.+", line)
    if m:
        pairs.add(frozenset(m.groups()))
        continue
    m = re.fullmatch(r"([a-z_]+)\s*=\s*([a-z_ ]+)", line)
    if m:
        groups[m[1]] = m[2].split()
        for s in groups[m[1]]:
            member_of[s] = m[1]
        continue
    m = re.fullmatch(r"([a-z_]+)\s*:\s*([a-z_ ]*)", line)
    if m:
        if m[1] in deps:
            bad.append(f"layers.txt:{n}: {m[1]} has two lines")
        deps[m[1]] = m[2].split()
        continue
    bad.append(f"layers.txt:{n}: cannot read: {raw.rstrip()}")

subs = sorted(d for d in os.listdir("src") if os.path.isdir(os.path.join("src", d)))
for s in subs:
    named = (s in deps) + (s in member_of)
    if named != 1:
        bad.append(f"layers.txt: {s} must be named once (a line of its own or a group member), is named {named} times")
for node, ds in deps.items():
    if node not in subs and node not in groups:
        bad.append(f"layers.txt: {node} is neither a folder of src/ nor a group")
    for d in ds:
        if d not in subs and d not in groups:
            bad.append(f"layers.txt: {node} stands on {d}, which is neither a folder of src/ nor a group")
for g in groups:
    if g not in deps:
        bad.append(f"layers.txt: group {g} has no line saying what it stands on")

def node_of(s):
    return member_of.get(s, s)

def below(node):
    """Every subsystem that node stands on, through the lines below it."""
    seen, todo, out = set(), list(deps.get(node, [])), set()
    while todo:
        d = todo.pop()
        if d in seen:
            continue
        seen.add(d)
        out.update(groups.get(d, [d]))
        todo.extend(deps.get(d, []))
    return out

def sccs(graph):
    """Tarjan's strongly connected sets, iterative."""
    index, low, on, stack, out, counter = {}, {}, set(), [], [], [0]
    for root in graph:
        if root in index:
            continue
        work = [(root, iter(graph[root]))]
        index[root] = low[root] = counter[0]; counter[0] += 1
        stack.append(root); on.add(root)
        while work:
            v, it = work[-1]
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]; counter[0] += 1
                    stack.append(w); on.add(w)
                    work.append((w, iter(graph.get(w, ()))))
                    break
                if w in on:
                    low[v] = min(low[v], index[w])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[v])
                if low[v] == index[v]:
                    comp = set()
                    while True:
                        w = stack.pop(); on.discard(w); comp.add(w)
                        if w == v:
                            break
                    out.append(comp)
    return out

def allowed_cycle(comp):
    if len(comp) == 1:
        return True
    if len({node_of(s) for s in comp}) == 1 and next(iter(comp)) in member_of:
        return True
    return len(comp) == 2 and frozenset(comp) in pairs

declared = {node: set(ds) for node, ds in deps.items()}
for comp in sccs(declared):
    if not allowed_cycle(comp):
        bad.append("layers.txt declares a cycle: " + " ".join(sorted(comp)))

include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

def reached(path, seen):
    """(subsystem, line number, text) for each include of the file, with a
    header of tests/common followed into what it includes."""
    try:
        lines = open(path, errors="replace").read().splitlines()
    except OSError:
        return
    for n, text in enumerate(lines, 1):
        m = include.match(text)
        if not m:
            continue
        name = m[1]
        target = os.path.normpath(os.path.join(os.path.dirname(path), name))
        parts = target.split(os.sep)
        if os.path.exists(target) and parts[0] == "tests" and len(parts) > 2:
            if parts[1] == "common":
                if target not in seen:
                    seen.add(target)
                    for sub, _, _ in reached(target, seen):
                        yield sub, n, text
            elif parts[1] in subs:
                yield parts[1], n, text
            continue
        first = name.split("/", 1)[0]
        if "/" in name and first in subs:
            yield first, n, text

graph = {s: set() for s in subs}
for top in ("src", "tests"):
    for s in subs:
        base = os.path.join(top, s)
        if not os.path.isdir(base):
            continue
        ok = {s} | below(node_of(s)) | set(groups.get(member_of.get(s), []))
        for dirpath, _, files in os.walk(base):
            for f in sorted(files):
                path = os.path.join(dirpath, f)
                for inc, n, text in reached(path, set()):
                    if inc != s:
                        graph[s].add(inc)
                    if inc not in ok:
                        bad.append(f"layer violation: {path}:{n}: {text.strip()} reaches {inc}  ({s} may include: {' '.join(sorted(ok))})")

for comp in sccs(graph):
    if not allowed_cycle(comp):
        bad.append("include cycle: " + " ".join(sorted(comp)))

for b in bad:
    print(b)
if bad:
    sys.exit(1)
print(f"include direction: ok ({len(subs)} subsystems, {len(pairs)} pair(s), {len(groups)} group(s))")
PY
