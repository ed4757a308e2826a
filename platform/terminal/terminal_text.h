// Text as a terminal takes it: the dialog's CP932 texts in UTF-8 without tabs and carriage
// returns, the columns a line takes, lines cut to a width, and the keys typed without the
// sequences that cursor and function keys send. Pure functions.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Columns a UTF-8 text takes on a terminal: wide East Asian characters take two, an SGR
// sequence none.
int DisplayWidth(const std::string& text);

// `text` in pieces of at most `columns` columns, broken after a blank where there is one
// in the piece and between characters otherwise; an SGR sequence is never cut. A text
// that fits, and every text when `columns` is 0 or less, is one piece.
std::vector<std::string> WrapToWidth(const std::string& text, int columns);

// The keys typed, without the sequences that cursor and function keys send (ESC [ ... or
// ESC O x): only a lone ESC is the Escape key, so an arrow key never answers a box.
std::string WithoutKeySequences(const std::string& typed);

// A CP932 text (null for none) in UTF-8, a tab as two blanks, without carriage returns.
std::string TerminalText(const char* cp932);

// `text` with every character outside ASCII as '?', for a terminal that draws ASCII only.
std::string AsciiOnly(const std::string& utf8);

// The lines of a text; a text without a line end is one line.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace platform
