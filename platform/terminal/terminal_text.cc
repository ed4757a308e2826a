/*
 * Prepares text for a terminal: converts it, measures it, breaks it into lines and strips key
 * sequences from what was typed. DisplayWidth, WrapToWidth and AsciiOnly all step through a text
 * with GlyphAt, so they agree on where a character starts and ends. No state is kept between
 * calls.
 */
#include "platform/terminal/terminal_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/text_encoding.h"

namespace platform {
namespace {

// The character (or SGR sequence) that starts at `i`: its length in bytes and the columns
// it takes.
struct Glyph {
  size_t length;
  int width;
};

// `i` must lie inside the text, at the start of a character. The length is then at least 1, which
// is what makes the callers' loops advance.
Glyph GlyphAt(const std::string& text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead == 0x1b) {  // an SGR sequence takes no room: it runs to its final letter
    size_t end = i + 1;
    while (end < text.size() && text[end] != 'm') ++end;
    // A sequence without its final letter runs to the end of the text, and the limit keeps the
    // length inside it.
    return {std::min(end + 1, text.size()) - i, 0};
  }
  uint32_t cp = lead;
  size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  }
  // A character cut off by the end of the text is shortened, so the loop below does not read past
  // it.
  length = std::min(length, text.size() - i);
  for (size_t k = 1; k < length; ++k) {
    // Each further byte adds six bits: E3 81 82 gives 0x3, 0xC1, then 0x3042, which is in a wide
    // range and takes two columns.
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6);
  return {length, wide ? 2 : 1};
}

}  // namespace

int DisplayWidth(const std::string& text) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    const Glyph glyph = GlyphAt(text, i);
    width += glyph.width;
    i += glyph.length;
  }
  return width;
}

std::vector<std::string> WrapToWidth(const std::string& text, int columns) {
  if (columns <= 0 || DisplayWidth(text) <= columns) return {text};
  std::vector<std::string> pieces;
  size_t start = 0;
  // For "abc def ghi" at 6 columns, "abc de" fits but stops inside a word, so the piece goes back
  // to the blank and becomes "abc". "def" and "ghi" follow.
  while (start < text.size()) {
    int width = 0;
    size_t end = start;
    size_t after_blank = 0;  // where the piece may end after its last blank, 0 for none
    while (end < text.size()) {
      const Glyph glyph = GlyphAt(text, end);
      if (width + glyph.width > columns) break;
      width += glyph.width;
      end += glyph.length;
      if (text[end - 1] == ' ') after_blank = end;
    }
    // A piece that ends just before a blank is whole already.
    if (end < text.size() && text[end] != ' ' && after_blank > start) end = after_blank;
    // Without this step a two-column character at a width of 1 would leave `end` at `start`, and
    // the loop would never finish.
    if (end == start) end += GlyphAt(text, start).length;  // wider than the whole width
    std::string piece = text.substr(start, end - start);
    while (piece.size() > 1 && piece.back() == ' ') piece.pop_back();
    pieces.push_back(piece);
    start = end;
    while (start < text.size() && text[start] == ' ') ++start;
  }
  return pieces;
}

std::string WithoutKeySequences(const std::string& typed) {
  std::string keys;
  for (size_t i = 0; i < typed.size(); ++i) {
    // An ESC that is the last byte, or is followed by anything else, is kept as a key.
    if (typed[i] == '\x1b' && i + 1 < typed.size() &&
        (typed[i + 1] == '[' || typed[i + 1] == 'O')) {
      // After ESC O the final byte is already at `j`. After ESC [ the parameters are skipped
      // first, so ESC [ 1 5 ~ ends at the '~'.
      size_t j = i + 2;
      if (typed[i + 1] == '[') {
        while (j < typed.size() && !(typed[j] >= 0x40 && typed[j] <= 0x7E)) ++j;
      }
      i = j;  // the final byte goes too
      continue;
    }
    keys += typed[i];
  }
  return keys;
}

std::string TerminalText(const char* cp932) {
  const std::string text = Cp932ToUtf8(cp932);
  std::string out;
  // Going byte by byte is enough, as no byte of a longer UTF-8 character equals a tab or carriage
  // return. Line feeds stay, for SplitLines.
  for (char c : text) {
    if (c == '\t') {
      out += "  ";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

std::string AsciiOnly(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const Glyph glyph = GlyphAt(utf8, i);
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      out.append(utf8, i, glyph.length);
    } else {
      // One '?' per character, not per byte, so a wide character shrinks from two columns to one.
      out += '?';
    }
    i += glyph.length;
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    // A line feed at the very end yields a last empty line, and an empty text yields one empty
    // line, so the result is never empty.
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace platform
