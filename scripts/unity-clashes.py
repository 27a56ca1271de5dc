#!/usr/bin/env python3
"""Lists the places where a unity batch may change what a source means.

    python3 scripts/unity-clashes.py [BUILD_DIR]

A unity batch (CMake's Unity/unity_N_cxx.cxx in BUILD_DIR, default build/)
includes a few sources one after the other, so the file-local names of one
(anonymous namespace, static functions, namespace aliases, using-declarations
and -directives, macros) are visible in the ones after it. The same name
declared twice is a compile error, which the build reports; this lists the
quiet cases: a later source that uses, from the same namespace or one nested
in it, a name an earlier one declares file-locally, where lookup may now find
the neighbour's declaration (another overload, an alias to another namespace).
Each line needs a look; a source that would see its neighbour's name goes
into KORVATINE_UNITY_ALONE in CMakeLists.txt. The scan is textual (comments
and strings dropped, braces counted), so it errs on the side of listing.
"""
import glob
import os
import re
import sys

KEYWORDS = set("""
alignof auto bool break case catch char class const constexpr continue decltype default delete do double else
enum explicit extern false final float for friend if inline int long mutable namespace new noexcept nullptr
operator override private protected public return short signed sizeof static static_assert std struct switch
template this throw true try typedef typename unsigned using virtual void volatile while size_t
TEST TEST_F TEST_P INSTANTIATE_TEST_SUITE_P
""".split())
TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|[{}();=\[\].,<>]|#[^\n]*")


def strip(text):
    text = re.sub(r"\\\n", "", text)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'R"([^(\s]*)\((.*?)\)\1"', '""', text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(\\.|[^'\\\n])*'", "''", text)


def declared_name(stmt):
    """The name a namespace-level declaration introduces, or None."""
    if stmt[:2] == ["using", "namespace"]:
        return None
    if stmt[0] == "namespace" and "=" in stmt:
        return stmt[1]
    if stmt[0] == "using":
        return stmt[1] if stmt[2:3] == ["="] else stmt[-1]
    depth = 0
    for k, t in enumerate(stmt):
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
        elif depth == 0 and re.match(r"[A-Za-z_]", t) and t not in KEYWORDS:
            following = stmt[k + 1] if k + 1 < len(stmt) else ";"
            if following in ("(", "=", "[", "{", ";") or (k and stmt[k - 1] in ("struct", "class", "enum")):
                return t
    return None


def scan(path):
    """(file-local declarations {(namespace, name): text}, uses {(namespace, name)},
    macros, using-directives [(namespace, target)], aliases {name: text})."""
    tokens = TOKEN.findall(strip(open(path, encoding="utf-8", errors="replace").read()))
    local, uses, macros, directives, aliases = {}, set(), set(), [], {}
    stack, stmt = [], []

    def namespace():
        return "::".join(e[1] for e in stack if e[0] == "ns")

    def at_namespace_level():
        return all(e[0] in ("ns", "anon") for e in stack)

    def record(statement):
        if statement[:2] == ["using", "namespace"]:
            directives.append((namespace(), "".join(statement[2:])))
            return
        alias = statement[0] == "using" or (statement[0] == "namespace" and "=" in statement)
        if alias:
            aliases[declared_name(statement)] = " ".join(statement)
        if not (any(e[0] == "anon" for e in stack) or "static" in statement[:3]):
            return
        name = declared_name(statement)
        if name:
            local[(namespace(), name)] = " ".join(statement) if alias else None

    for i, t in enumerate(tokens):
        if t.startswith("#"):
            m = re.match(r"#\s*define\s+(\w+)", t)
            if m:
                macros.add(m.group(1))
            continue
        if t == "{":
            j, name = i - 1, []
            while j >= 0 and (re.match(r"\w", tokens[j]) or tokens[j] == "::") and tokens[j] != "namespace":
                name.insert(0, tokens[j])
                j -= 1
            if j >= 0 and tokens[j] == "namespace":
                stack.append(("ns", "".join(name)) if name else ("anon",))
            else:
                if at_namespace_level() and stmt:
                    record(stmt)
                stack.append(("block",))
            stmt = []
        elif t == "}":
            if stack:
                stack.pop()
            stmt = []
        elif t == ";":
            if at_namespace_level() and stmt:
                record(stmt)
            stmt = []
        else:
            if at_namespace_level():
                stmt.append(t)
            if re.match(r"[A-Za-z_]", t) and t not in KEYWORDS and (i == 0 or tokens[i - 1] not in (".", "->", "::")):
                uses.add((namespace(), t))
    return local, uses, macros, directives, aliases


def within(inner, outer):
    return outer == "" or inner == outer or inner.startswith(outer + "::")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    scans = {}
    found = 0
    for batch in sorted(glob.glob(os.path.join(build, "CMakeFiles", "*", "Unity", "*.cxx"))):
        sources = re.findall(r'#include "([^"]+)"', open(batch).read())
        for path in sources:
            if path not in scans:
                scans[path] = scan(path)
        for a, first in enumerate(sources):
            local_a, _, macros_a, directives_a, _ = scans[first]
            for later in sources[a + 1:]:
                _, uses_b, _, _, aliases_b = scans[later]
                names = sorted({n for (ns, n), text in local_a.items()
                                if any(u == n and within(q, ns) for q, u in uses_b)
                                and not (text is not None and aliases_b.get(n) == text)})
                names += sorted("#" + m for m in macros_a if any(u == m for _, u in uses_b))
                names += sorted("using namespace " + target for ns, target in directives_a
                                if any(within(q, ns) for q, _ in uses_b))
                if names:
                    found += 1
                    print("%s -> %s: %s" % (os.path.relpath(first, root), os.path.relpath(later, root), " ".join(names)))
    print("%d pair(s) to look at" % found, file=sys.stderr)


if __name__ == "__main__":
    main()
