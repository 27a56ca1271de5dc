#!/usr/bin/env python3
"""Checks that the include graph between rooms points only down and has no cycle.

A room is a folder the code is grouped by: lib/<x>, pkg/core/<x>,
pkg/plugins/<group>/<x>, pkg/kinds, cmd and e2e. Every .cpp/.hpp/.h file under
lib/, pkg/, cmd/ and e2e/ (tests included) counts; an `#include "..."` line
naming another file of the tree is an edge from the file's room to that
file's room. Exits 1 naming every forbidden edge and every cycle (but for
the known knots listed below, which may only shrink).

    scripts/rooms.py [--root DIR] [--summary]
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TOPS = ("lib", "pkg", "cmd", "e2e")
SUFFIXES = (".cpp", ".hpp", ".h")


def room_of(path):
    """The room of a repository-relative path, or None outside the rooms."""
    parts = path.split("/")
    folders = parts[:-1]
    if not folders or folders[0] not in TOPS:
        return None
    if folders[0] in ("cmd", "e2e"):
        return folders[0]
    if folders[0] == "lib":
        return "/".join(folders[:2]) if len(folders) >= 2 else None
    # pkg/
    if len(folders) >= 2 and folders[1] == "kinds":
        return "pkg/kinds"
    if len(folders) >= 2 and folders[1] == "core":
        return "/".join(folders[:3])
    if len(folders) >= 2 and folders[1] == "plugins":
        return "/".join(folders[:4])
    return "/".join(folders)


def layer_of(room):
    if room.startswith("lib/"):
        return "lib"
    if room.startswith("pkg/core/") or room == "pkg/core":
        return "core"
    if room.startswith("pkg/plugins/"):
        return "plugins"
    if room == "pkg/kinds":
        return "kinds"
    return room  # cmd, e2e


# Knots that were there before this check and are still to untangle: each
# may shrink or vanish, but not grow, and no other knot may form.
KNOWN_KNOTS = []

# What each layer must not include.
FORBIDDEN = {
    "lib": {"core", "plugins", "kinds", "cmd", "e2e"},
    "core": {"plugins", "kinds", "cmd", "e2e"},
    "plugins": {"kinds", "cmd", "e2e"},
    "kinds": {"cmd", "e2e"},
}


def collect(root):
    """Edges room -> {room: first file and include line that makes the edge}."""
    edges = {}
    rooms = set()
    for top in TOPS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            if "testdata" in dirpath.split(os.sep):
                continue
            for name in sorted(filenames):
                if not name.endswith(SUFFIXES):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                src = room_of(rel)
                if src is None:
                    continue
                rooms.add(src)
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for target in INCLUDE.findall(text):
                    dst = room_of(target)
                    if dst is None or dst == src:
                        continue
                    rooms.add(dst)
                    edges.setdefault(src, {}).setdefault(dst, f"{rel}: #include \"{target}\"")
    return rooms, edges


def strongly_connected(rooms, edges):
    """Tarjan's algorithm, iterative; blocks in a deterministic order."""
    index, low, on_stack, stack, blocks = {}, {}, set(), [], []
    counter = 0
    for start in sorted(rooms):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, {})))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                block = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    block.append(member)
                    if member == node:
                        break
                blocks.append(sorted(block))
    return blocks


def cycle_in(block, edges):
    """One cycle through the block's first room, as a list of rooms."""
    members = set(block)
    start = block[0]
    # Breadth-first search back to the start keeps the printed cycle short.
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for child in sorted(edges.get(node, {})):
            if child not in members:
                continue
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                path.reverse()
                return path + [start]
            if child not in previous:
                previous[child] = node
                queue.append(child)
    return block


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--summary", action="store_true", help="print the room count and the largest block")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    rooms, edges = collect(root)
    failures = []
    for src in sorted(edges):
        for dst, where in sorted(edges[src].items()):
            if layer_of(dst) in FORBIDDEN.get(layer_of(src), ()):
                failures.append(f"forbidden include {src} -> {dst} ({where})")
    blocks = strongly_connected(rooms, edges)
    knots = [b for b in blocks if len(b) > 1]
    known = []
    for block in knots:
        if any(set(block) <= k for k in KNOWN_KNOTS):
            known.append(block)
            continue
        cycle = cycle_in(block, edges)
        failures.append(f"cycle among {len(block)} rooms: " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            failures.append(f"  {a} -> {b} ({edges[a][b]})")

    if args.summary:
        largest = max((len(b) for b in blocks), default=0)
        print(f"rooms: {len(rooms)}")
        print(f"largest strongly connected block: {largest}")
        for block in known:
            print(f"known knot of {len(block)} rooms, still to untangle: " + " ".join(block))
    for line in failures:
        print(line, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
