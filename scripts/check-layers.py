#!/usr/bin/env python3
"""Compares every #include line with the layers' allowed edges and names each that breaks
them. The layers run one way, bottom up:

    platform < common < transport < drive < firmware < app < programs

A folder may include itself and the layers below it, never one above, so no two folders
include each other. Beside the layers: emulator/ serves the transport's request interface
and is known only to the programs and the tests; tools/ builds on the firmware layer and
takes the emulator's synthetic image for its demo image. Tests,
fuzz targets and benchmarks may include anything.

Usage: check-layers.py [SOURCE_ROOT]
"""
import pathlib
import re
import sys

LAYERS = ["platform", "common", "transport", "drive", "firmware", "app", "programs"]
ALLOWED = {layer: set(LAYERS[: i + 1]) for i, layer in enumerate(LAYERS)}
ALLOWED["programs"] |= {"emulator"}
ALLOWED["emulator"] = {"platform", "common", "transport", "emulator"}
ALLOWED["tools"] = set(LAYERS[: LAYERS.index("firmware") + 1]) | {"tools", "emulator"}
UNCHECKED = {"tests", "fuzz", "bench"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def violations(root):
    for folder in sorted(ALLOWED):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cc", ".h") or not path.is_file():
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target in ALLOWED[folder] or target not in ALLOWED.keys() | UNCHECKED:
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
