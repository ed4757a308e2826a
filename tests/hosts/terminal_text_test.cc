// The terminal's pure parts: texts broken to a width, the layout at every width, the rule
// that says whether Japanese can be drawn, and the English words of the program's
// Japanese texts for a terminal that cannot draw them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/dialog_templates.h"
#include "common/controls.h"
#include "common/texts.h"
#include "platform/terminal/terminal_environment.h"
#include "platform/terminal/terminal_screen.h"
#include "platform/terminal/terminal_text.h"
#include "programs/linux/terminal_layout.h"

namespace {

using platform::DisplayWidth;

TEST(TerminalText, TextsAreBrokenToAWidthAtBlanksWherePossible) {
  const struct {
    std::string text;
    int columns;
    std::vector<std::string> pieces;
  } cases[] = {
      {"short", 10, {"short"}},
      {"anything at all", 0, {"anything at all"}},  // a log: never cut
      {"one two three", 8, {"one two", "three"}},
      {"one two three", 7, {"one two", "three"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},  // no blank: between characters
      {"ab  cd", 3, {"ab", "cd"}},                // blanks at a break go
      // Wide characters take two columns and are never split.
      {"\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC", 5, {"\xE3\x83\x95\xE3\x82\xA1", "\xE3\x83\xBC"}},
      {"\xE3\x83\x95", 1, {"\xE3\x83\x95"}},  // wider than the width: alone on its line
      // An SGR sequence takes no room and stays whole.
      {"\x1b[2m(Cancel)\x1b[0m x", 8, {"\x1b[2m(Cancel)\x1b[0m", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.columns));
    EXPECT_EQ(platform::WrapToWidth(c.text, c.columns), c.pieces);
  }
}

// The main dialog as it stands after a failed flash in Japanese, with two drives and the
// failure's long lines kept under it.
platform::ScreenModel FailedFlash() {
  platform::ScreenModel model = platform::ScreenModel::FromTemplate(
      app::MainDialogTemplate(true),
      [](const char* cp932) { return platform::TerminalText(cp932); });
  model.caption = platform::TerminalText(common::kCaptionUpdater);
  model.Find(common::IDC_DRIVE_LIST)->entries = {"[HA:0/ID:0]ZANTHOR DVD-RW ZD-8800",
                                                 "[HA:0/ID:1]ZANTHOR DVD-RW ZD-8800"};
  model.Find(common::IDC_DRIVE_LIST)->selection = 1;
  model.Find(common::IDC_STATUS)->text = platform::TerminalText(common::JapaneseMessages[6]);
  model.Find(common::IDC_PROGRESS)->position = 55;
  model.Find(common::IDCANCEL)->visible = false;
  model.note = "Ctrl-Z refused: the drive must not be left now. Wait until the flash is over.";
  model.kept = {"The flash failed.",
                "Drive: The commit was interrupted: the drive's flash is partly rewritten and the "
                "drive may now run its recovery firmware."};
  return model;
}

// At every width from the narrowest up, each line fits (the last column stays free) and
// the bar, the keys and every kept line are there.
TEST(TerminalScreen, EveryLineFitsEveryWidthFromTheNarrowest) {
  const platform::TerminalLayout layout = launcher::MainDialogTerminalLayout();
  const platform::ScreenModel model = FailedFlash();
  for (int columns = platform::kNarrowestColumns; columns <= 130; ++columns) {
    SCOPED_TRACE(columns);
    const std::vector<std::string> lines =
        platform::ScreenLines(model, layout, {true, columns - 1});
    std::string all;
    for (const std::string& line : lines) {
      EXPECT_LT(DisplayWidth(line), columns) << line;
      all += line + " ";
    }
    EXPECT_NE(all.find("%"), std::string::npos);
    EXPECT_NE(all.find("[q] or"), std::string::npos);
    EXPECT_NE(all.find("recovery"), std::string::npos);
    EXPECT_NE(all.find("] drive"), std::string::npos);
  }
  // Wide enough, the bar has its full 40 cells and the version line stays whole.
  const std::vector<std::string> wide = platform::ScreenLines(model, layout, {true, 119});
  std::string all;
  for (const std::string& line : wide) all += line + "\n";
  EXPECT_NE(all.find("[######################..................]  55%   0 / 0\n"),
            std::string::npos)
      << all;
}

TEST(TerminalEnvironment, JapaneseIsDrawnOnlyInUtf8AndNotOnTheLinuxConsole) {
  const struct {
    const char* codeset;
    const char* term;
    bool japanese;
  } cases[] = {
      {"UTF-8", "xterm-256color", true},
      {"utf8", "screen", true},
      {"UTF-8", "", true},
      {"UTF-8", "linux", false},
      {"ANSI_X3.4-1968", "xterm", false},
      {"EUC-JP", "xterm", false},
      {"ISO-8859-1", "linux", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + " " + c.term);
    EXPECT_EQ(platform::DrawsJapanese(c.codeset, c.term), c.japanese);
  }
}

std::string Formatted(const char* format, int a, int b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

TEST(TerminalLayout, JapaneseTextsHaveTheirEnglishWords) {
  const platform::DialogTemplate& japanese = app::MainDialogTemplate(true);
  const std::string refusal = std::string(common::JapaneseMessages[14]) +
                              "\n\nroot, or CAP_SYS_RAWIO with read-write access to /dev/sr0";
  const struct {
    std::string text;
    std::string words;
  } cases[] = {
      {common::JapaneseMessages[3], "Update Failed"},
      {common::JapaneseMessages[4], "Update Successful. Please turn off your PC."},
      {common::JapaneseMessages[2], "Flashing Completed"},  // the start of message 4
      {Formatted(common::JapaneseMessages[13], 1, 2), "1 of 2"},
      {Formatted(common::JapaneseMessages[12], 3),
       "The firmware will flash. Are you sure?\n"
       "Drive count : 3"},
      {Formatted(common::kPercentageFormat, 40), "Flashing... 40 % done"},
      {common::kCaptionUpdater, "Firmware Updater"},
      {common::kCaptionUpdateDone, "Update Completed"},
      {Formatted(common::kJapanesePowerSupplyNeeded, 12, 30),
       Formatted(common::kEnglishPowerSupplyNeeded, 12, 30)},
      {common::kJapaneseUpdateDoneNoRestart, common::kEnglishUpdateDoneNoRestart},
      {japanese.controls[2].text, "Drive Select:"},
      // A message with the hints after it: the message's words, the hints as they are.
      {refusal, std::string(common::EnglishMessages[14]) +
                    "\n\nroot, or CAP_SYS_RAWIO with read-write access to /dev/sr0"},
      {"Update Failed", ""},             // English already
      {"\x83\x65\x83\x58\x83\x67", ""},  // Japanese the program never shows
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(launcher::AsciiWords(c.text.c_str()), c.words);
  }
}

}  // namespace
