#include "platform/terminal/terminal_text.h"

#include <cstdint>

#include "platform/text_encoding.h"

namespace platform {

int DisplayWidth(const std::string& text) {
  int width = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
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
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    if (cp == '\x1b') {  // an SGR sequence takes no room: skip to its final letter
      while (i < text.size() && text[i] != 'm') ++i;
      ++i;
      continue;
    }
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6);
    width += wide ? 2 : 1;
  }
  return width;
}

std::string WithoutKeySequences(const std::string& typed) {
  std::string keys;
  for (size_t i = 0; i < typed.size(); ++i) {
    if (typed[i] == '\x1b' && i + 1 < typed.size() &&
        (typed[i + 1] == '[' || typed[i + 1] == 'O')) {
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
  for (char c : text) {
    if (c == '\t') {
      out += "  ";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace platform
