#!/usr/bin/env python3
"""Tests of the CP932 literal step on the cases that could go wrong in a text source."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cp932_literals  # noqa: E402


class ConvertTest(unittest.TestCase):
    def convert(self, text):
        return cp932_literals.convert(text, "t.cc")

    def test_non_ascii_becomes_three_digit_octal(self):
        # A digit after the character must stay a digit, not join the escape.
        self.assertEqual(self.convert('"ア1"'), '"\\203\\1011"')
        self.assertEqual(self.convert('"ソ"'), '"\\203\\134"')  # second byte 0x5C
        self.assertEqual(self.convert('"％　"'), '"\\201\\223\\201\\100"')

    def test_ascii_and_escapes_are_kept(self):
        text = '"%d ... \\t\\n\\"quoted\\" \\x41 \\\\"'
        self.assertEqual(self.convert(text), text)

    def test_comments_char_literals_and_prefixed_literals_are_kept(self):
        text = ('// "ア" in a comment\n/* "イ" */ char c = \'"\'; char d = \'\\\'\';\n'
                'auto a = u8"ウ"; auto b = L"エ"; auto r = R"x(オ")x";\n')
        self.assertEqual(self.convert(text), text)

    def test_adjacent_literals_each_convert(self):
        self.assertEqual(self.convert('"ア"\n    "イ"'), '"\\203\\101"\n    "\\203\\103"')

    def test_a_character_without_cp932_form_stops_the_build(self):
        with self.assertRaises(SystemExit):
            self.convert('"\u00e9\u20ac\U0001F600"')

    def test_output_points_diagnostics_at_the_source(self):
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "in.cc"), os.path.join(d, "sub", "out.cc")
            with open(src, "w", encoding="utf-8") as f:
                f.write('const char* s = "完了";\n')
            subprocess.run([sys.executable, cp932_literals.__file__, src, out], check=True)
            with open(out, encoding="utf-8") as f:
                lines = f.read().splitlines()
            self.assertEqual(lines[0], '#line 1 "%s"' % src)
            self.assertEqual(lines[1], 'const char* s = "\\212\\256\\227\\271";')


if __name__ == "__main__":
    unittest.main()
