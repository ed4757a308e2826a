#!/usr/bin/env python3
"""Write a copy of a UTF-8 C++ source in which every non-ASCII character is spelled as octal
escapes of its CP932 bytes.

The texts are kept readable in UTF-8, but the window system is handed Shift-JIS bytes. Not
every compiler can change the execution character set (clang cannot), so the build compiles
this copy instead. Octal escapes are used because a hexadecimal escape would swallow a
following character that looks like a hex digit, and because a CP932 second byte may be 0x5C,
the backslash, which must never appear bare inside a literal.

Usage: cp932_escape.py INPUT OUTPUT
"""
import sys


def escape(text: str) -> str:
    out = []
    for ch in text:
        if ord(ch) < 0x80:
            out.append(ch)
            continue
        try:
            encoded = ch.encode("cp932")
        except UnicodeEncodeError:
            raise SystemExit(f"character U+{ord(ch):04X} has no CP932 form")
        out.append("".join(f"\\{b:03o}" for b in encoded))
    return "".join(out)


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, encoding="utf-8") as f:
        text = f.read()
    converted = escape(text)
    with open(dst, "w", encoding="ascii", newline="\n") as f:
        # Diagnostics point at the readable source.
        f.write(f'#line 1 "{src}"\n')
        f.write(converted)
    return 0


if __name__ == "__main__":
    sys.exit(main())
