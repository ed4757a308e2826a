#!/usr/bin/env python3
"""Writes a copy of a C++ source whose narrow string literals hold CP932 bytes.

The sources with user-visible texts are written in UTF-8 so that they can be read and
reviewed; the window system is handed Shift-JIS (code page 932). This script is the build
step between the two: every ordinary string literal ("...", not u8"", L"", u"", U"" or raw)
has each non-ASCII character replaced by the octal escapes of its CP932 bytes. ASCII text,
escape sequences, comments and character literals are copied unchanged. Octal escapes of
exactly three digits are used because, unlike \\x escapes, they can never swallow a digit
that follows them.

A character that CP932 cannot hold stops the build with its line number.

usage: cp932_literals.py INPUT OUTPUT
"""

import os
import sys


def encode_literal_body(body, path, line):
    out = []
    for ch in body:
        if ord(ch) < 0x80:
            out.append(ch)
            continue
        try:
            encoded = ch.encode("cp932")
        except UnicodeEncodeError:
            sys.exit("%s:%d: %r (U+%04X) has no CP932 form" % (path, line, ch, ord(ch)))
        out.extend("\\%03o" % b for b in encoded)
    return "".join(out)


def convert(text, path):
    out = []
    i, n, line = 0, len(text), 1

    def prefix_before(pos):
        # The identifier characters directly in front of a quote: an encoding prefix or R.
        j = pos
        while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "_"):
            j -= 1
        return text[j:pos]

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(text[i:end])
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(text[i:end])
            line += text.count("\n", i, end)
            i = end
        elif c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif c == '"':
            prefix = prefix_before(i)
            if prefix.endswith("R"):
                # A raw literal: R"delim( ... )delim", copied as written.
                open_paren = text.find("(", i)
                delim = text[i + 1:open_paren]
                end = text.find(")" + delim + '"', open_paren)
                if end < 0:
                    sys.exit("%s:%d: unterminated raw string literal" % (path, line))
                end += len(delim) + 2
                out.append(text[i:end])
                line += text.count("\n", i, end)
                i = end
                continue
            j = i + 1
            while j < n and text[j] != '"':
                if text[j] == "\n":
                    sys.exit("%s:%d: unterminated string literal" % (path, line))
                j += 2 if text[j] == "\\" else 1
            body = text[i + 1:j]
            if prefix in ("u8", "L", "u", "U"):
                out.append('"' + body + '"')
            else:
                out.append('"' + encode_literal_body(body, path, line) + '"')
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    # Diagnostics point at the file as written, not at this copy.
    result = '#line 1 "%s"\n' % source.replace("\\", "/") + convert(text, source)
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    temp = target + ".tmp"
    with open(temp, "w", encoding="utf-8", newline="\n") as f:
        f.write(result)
    os.replace(temp, target)


if __name__ == "__main__":
    main()
