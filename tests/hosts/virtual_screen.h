// A small terminal for tests: it takes the bytes a program wrote to its pseudo-terminal
// and keeps what a person would see on the screen. It knows what the terminal front end
// writes (line ends, carriage returns, cursor up, erase to the end of the screen, colours)
// and wraps long lines as a terminal does; wide East Asian characters take two columns.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_screen {

class VirtualScreen {
 public:
  explicit VirtualScreen(int columns = 100) : columns_(columns) { lines_.emplace_back(); }

  void Feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        std::string number;
        while (j < bytes.size() &&
               (isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) {
          number += bytes[j++];
        }
        if (j >= bytes.size()) break;
        const char final = bytes[j];
        const int n = number.empty() ? 1 : std::atoi(number.c_str());
        if (final == 'A') {
          row_ = std::max(0, row_ - n);
        } else if (final == 'J') {
          lines_.resize(row_ + 1);
          Truncate(lines_[row_], column_);
        } else if (final == 'K') {
          Truncate(lines_[row_], column_);
        }
        i = j;
        continue;
      }
      if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        NewLine();
      } else if (c == '\a') {
        ++bells_;
      } else {
        // One UTF-8 character at a time.
        size_t length = 1;
        const unsigned char lead = static_cast<unsigned char>(c);
        if (lead >= 0xF0)
          length = 4;
        else if (lead >= 0xE0)
          length = 3;
        else if (lead >= 0xC0)
          length = 2;
        const std::string ch = bytes.substr(i, length);
        i += length - 1;
        uint32_t cp = length == 1 ? lead : (lead & (0x7F >> length));
        for (size_t k = 1; k < length && k < ch.size(); ++k) {
          cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3F);
        }
        const bool wide = cp >= 0x2E80 && cp <= 0xFFE6 && !(cp >= 0xFF61 && cp <= 0xFFDC) &&
                          !(cp >= 0xD800 && cp <= 0xF8FF);
        const int width = wide ? 2 : 1;
        if (column_ + width > columns_) NewLine();
        Put(ch, width);
      }
    }
  }

  // The screen's lines from the top of what was written, trailing blanks dropped.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& cells : lines_) {
      std::string line;
      for (const auto& cell : cells) line += cell;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

  std::string Text() const {
    std::string text;
    for (const auto& line : Lines()) text += line + "\n";
    return text;
  }

  int bells() const { return bells_; }

 private:
  using Cells = std::vector<std::string>;  // one entry per column; "" behind a wide one

  void NewLine() {
    ++row_;
    column_ = 0;
    if (row_ >= static_cast<int>(lines_.size())) lines_.resize(row_ + 1);
  }
  static void Truncate(Cells& cells, int column) {
    if (static_cast<int>(cells.size()) > column) cells.resize(column);
  }
  void Put(const std::string& ch, int width) {
    Cells& cells = lines_[row_];
    if (static_cast<int>(cells.size()) < column_ + width) cells.resize(column_ + width, " ");
    cells[column_] = ch;
    if (width == 2) cells[column_ + 1] = "";
    column_ += width;
  }

  int columns_;
  std::vector<Cells> lines_;
  int row_ = 0, column_ = 0;
  int bells_ = 0;
};

}  // namespace testing_screen
