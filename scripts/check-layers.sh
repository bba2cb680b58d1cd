#!/usr/bin/env bash
# Checks the layers: every #include "dir/..." of a library source, test or fuzz
# target must name the file's own target or one that target links, directly or
# through others (as read from the build files); every link of one project
# target to another has an include behind it (by a header for a PUBLIC link);
# the link graph between the
# project's targets must be acyclic, and README.md must draw it as --graph does
# and give every target a row of its table.
# Prints each violation; exits 1 on any.
#   scripts/check-layers.sh          check
#   scripts/check-layers.sh --graph  also print the graph from the build files
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PY'
import pathlib, re, sys

root = pathlib.Path('.')
skip = {'build', '.git'}

def listed(path):
    return not any(p in skip or p.startswith('build-') for p in path.parts)

def strip_comments(text):
    return '\n'.join(line.split('#', 1)[0] for line in text.splitlines())

# Targets and their links, per folder; public links apart (a public header of
# the target must include them).
folder_of = {}   # target -> folder
links = {}       # target -> names it links
public = {}      # target -> names it links PUBLIC
def take(t, words, scope):
    for w in words:
        if w in ('PUBLIC', 'PUBLIC_LINKS', 'INTERFACE'):
            scope = 'public'
        elif w in ('PRIVATE', 'PRIVATE_LINKS', 'GLOBS', 'EXCLUDE'):
            scope = 'private' if w in ('PRIVATE', 'PRIVATE_LINKS') else 'globs'
        elif scope != 'globs':
            links[t].add(w)
            if scope == 'public':
                public[t].add(w)
for cm in sorted(root.rglob('CMakeLists.txt')):
    if not listed(cm):
        continue
    folder = cm.parent.as_posix()
    text = strip_comments(cm.read_text())
    for m in re.finditer(r'korva_library\s*\(\s*(\w+)(.*?)\)', text, re.S):
        folder_of[m.group(1)] = folder
        links.setdefault(m.group(1), set())
        public.setdefault(m.group(1), set())
        take(m.group(1), m.group(2).split(), 'globs')
    for m in re.finditer(r'add_library\s*\(\s*(\w+)\s+(STATIC|SHARED)', text):
        folder_of.setdefault(m.group(1), folder)
        links.setdefault(m.group(1), set())
        public.setdefault(m.group(1), set())
    for m in re.finditer(r'target_link_libraries\s*\(\s*(\w+)(.*?)\)', text, re.S):
        if m.group(1) in links and folder_of.get(m.group(1)) == folder:
            take(m.group(1), m.group(2).split(), 'public')

targets = set(folder_of)
for t in links:
    links[t] = {l for l in links[t] if l in targets and l != t}
    public[t] &= links[t]

# The link graph is acyclic.
state, bad = {}, []
def visit(t, path):
    if state.get(t) == 'done':
        return
    if state.get(t) == 'open':
        bad.append(' -> '.join(path[path.index(t):] + [t]))
        return
    state[t] = 'open'
    for l in sorted(links[t]):
        visit(l, path + [t])
    state[t] = 'done'
for t in sorted(targets):
    visit(t, [])
for c in bad:
    print(f'link cycle: {c}')

def closure(t, seen=None):
    seen = set() if seen is None else seen
    for l in links[t]:
        if l not in seen:
            seen.add(l)
            closure(l, seen)
    return seen

# Folders that hold targets; a file belongs to the deepest one above it.
owners = {}
for t, f in folder_of.items():
    owners.setdefault(f, set()).add(t)

def owner(path):
    parts = pathlib.PurePosixPath(path).parts
    for n in range(len(parts), 0, -1):
        f = '/'.join(parts[:n])
        if f in owners:
            return f
    return None

allowed = {}
for f, ts in owners.items():
    a = set(ts)
    for t in ts:
        a |= closure(t)
    allowed[f] = {folder_of[t] for t in a}

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
violations = 0
reached = {}  # folder -> {included folder: whether a header outside tests/ includes it}
for src in sorted(root.rglob('*')):
    if src.suffix not in ('.h', '.cpp', '.inc') or not listed(src):
        continue
    f = owner(src.parent.as_posix())
    if f is None:
        continue
    own = 'tests' not in src.relative_to(f).parts
    for n, line in enumerate(src.read_text(errors='replace').splitlines(), 1):
        m = include.match(line)
        if not m or '/' not in m.group(1):
            continue
        g = owner(pathlib.PurePosixPath(m.group(1)).parent.as_posix())
        if g is None:
            continue
        if g not in allowed[f]:
            print(f'{src.as_posix()}:{n}: {f}/ includes {m.group(1)} of {g}/, which its targets do not link')
            violations += 1
        elif own:
            seen = reached.setdefault(f, {})
            seen[g] = seen.get(g, False) or src.suffix == '.h'

# No link without an include behind it: a private link is included by the
# target's sources, a public one by its headers.
for t in sorted(targets):
    seen = reached.get(folder_of[t], {})
    for l in sorted(links[t]):
        g = folder_of[l]
        if g == folder_of[t]:
            continue
        if g not in seen:
            print(f'{t} links {l}, but nothing in {folder_of[t]}/ includes a header of {g}/')
            violations += 1
        elif l in public[t] and not seen[g]:
            print(f'{t} links {l} PUBLIC, but no header of {folder_of[t]}/ includes one of {g}/')
            violations += 1

# The graph as the README draws it: layers from the top, each target with the
# targets it links (layer 0 links none; every other target sits one above the
# highest it links).
graph = []
readme = (root / 'README.md').read_text()
if not bad:
    layer = {}
    def depth(t):
        if t not in layer:
            layer[t] = 1 + max((depth(l) for l in links[t]), default=-1)
        return layer[t]
    for t in targets:
        depth(t)
    width = max(len(t) for t in targets)
    top = max(layer.values())
    label = len(f'layer {top}  ')
    for n in range(top, -1, -1):
        for i, t in enumerate(sorted(t for t in targets if layer[t] == n)):
            head = (f'layer {n}' if i == 0 else '').ljust(label)
            arrow = f' -> {", ".join(sorted(links[t]))}' if links[t] else ''
            graph.append(f'    {head}{t:{width}}{arrow}'.rstrip())
    if '--graph' in sys.argv:
        print('\n'.join(graph))
    # The drawn block is the indented run of lines from the first layer line to
    # the next blank line: anything pasted into it (or left out) is a difference.
    lines = readme.splitlines()
    start = next((i for i, l in enumerate(lines) if re.match(r'^    layer \d+ ', l)), None)
    drawn = []
    if start is not None:
        for l in lines[start:]:
            if not l.strip():
                break
            drawn.append(l)
    if drawn != graph:
        print('README.md: the target graph differs from the build files; put in the output of --graph')
        violations += 1

# Every target has its row in the README's table: | `name` | `folder/` |
rows = set(re.findall(r'^\| `(\w+)` \| `([\w/]+)/` \|', readme if not bad else '', re.M))
for t in sorted(targets):
    if not bad and (t, folder_of[t]) not in rows:
        print(f'README.md: no table row for {t} in {folder_of[t]}/')
        violations += 1
for t, f in sorted(rows):
    if t not in targets:
        print(f'README.md: table row for {t}, which the build files do not make')
        violations += 1

if bad or violations:
    sys.exit(1)
print('layers: ok')
PY
