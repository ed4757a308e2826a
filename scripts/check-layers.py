#!/usr/bin/env python3
"""Compares every #include line with the layers' allowed edges, as cmake/layers.txt
writes them (the same table the build's views are made from), and names each line that
breaks them. A folder may include itself and the folders its line names; tests, fuzz
targets and benchmarks may include anything.

Usage: check-layers.py [SOURCE_ROOT]
"""
import pathlib
import re
import sys

UNCHECKED = {"tests", "fuzz", "bench"}


def allowed_edges(root):
    edges = {}
    for line in (root / "cmake" / "layers.txt").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        folder, _, below = line.partition(":")
        edges[folder.strip()] = {folder.strip(), *below.split()}
    return edges


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def violations(root):
    allowed = allowed_edges(root)
    for folder in sorted(allowed):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cc", ".h") or not path.is_file():
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target in allowed[folder] or target not in allowed.keys() | UNCHECKED:
                    continue
                yield f"{path.relative_to(root)}:{number}: {folder}/ may not include {target}/: {line.strip()}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    found = list(violations(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include line(s) run against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
