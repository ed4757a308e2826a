// The message tables and fixed texts, the run mode and the dialog outputs.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "app/run_mode.h"
#include "common/controls.h"
#include "common/dialog_outputs.h"
#include "common/texts.h"
#include "platform/dialog_host.h"
#include "platform/system.h"
#include "platform/text_encoding.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fake_system_services.h"
#include "tests/support/scripted_dialog_host.h"

namespace {

// ---- Bytes -------------------------------------------------------------------------

// Every slot of both tables and every fixed text, against the bytes written out in
// tests/support: a reworded text, a full-width sign turned into its ASCII look-alike, a
// changed source encoding or a broken build conversion all show here.
TEST(TextBytesTest, EverySlotHoldsItsBytes) {
  static_assert(std::size(test_support::kExpectedSlots) == common::kMessageSlots);
  for (const test_support::ExpectedSlot& want : test_support::kExpectedSlots) {
    SCOPED_TRACE("slot " + std::to_string(want.slot));
    ASSERT_NE(common::JapaneseMessages[want.slot], nullptr);
    ASSERT_NE(common::EnglishMessages[want.slot], nullptr);
    EXPECT_EQ(std::string(common::JapaneseMessages[want.slot]), want.japanese);
    EXPECT_EQ(std::string(common::EnglishMessages[want.slot]), want.english);
  }
}

TEST(TextBytesTest, FixedTextsHoldTheirBytes) {
  EXPECT_EQ(std::string(common::kPercentageFormat), test_support::kExpectedPercentageFormat);
  EXPECT_EQ(std::string(common::kCaptionUpdater), test_support::kExpectedCaptionUpdater);
  EXPECT_EQ(std::string(common::kCaptionUpdateDone), test_support::kExpectedCaptionUpdateDone);
  EXPECT_EQ(std::string(common::kNotAvailableVersion), test_support::kExpectedNotAvailable);
}

// The warning's layout (tabs, blank lines, the indented continuation) is part of the text.
TEST(TextBytesTest, WarningReadsBackAsWritten) {
  EXPECT_EQ(platform::Cp932ToUtf8(common::JapaneseMessages[16]),
            "このプログラムの誤った使用はシステムに重大な被害を起こすことがあります。\t\t\n\n"
            "下記の注意事項に従って実行してください。\t\t\n\n"
            "[注意事項]\n\n"
            "・プログラム実行中にはシステムをスタンバイや休止状態にしたり\n"
            "　電源を切る動作を行わないでください。\t\t\n\n"
            "・プログラム実行中はスクリーンセーバーを無効にしてください。\t\t\n\n"
            "・このプログラムを実行する前にすべてのアプリケーションを終了してください。\n\n"
            "　実行しますか？");
  // The ideographic space that indents the continuation line, in CP932.
  EXPECT_NE(std::string(common::JapaneseMessages[16]).find("\n\x81\x40"), std::string::npos);
}

TEST(TextEncodingTest, ConvertsCp932ToUtf8) {
  EXPECT_EQ(platform::Cp932ToUtf8(common::kPercentageFormat),
            "ファームウェアをアップデートしています...　　 %d ％　完了");
  EXPECT_EQ(
      platform::Cp932ToUtf8(common::JapaneseMessages[6]),
      "バージョンを確認して下さい。「アップデート開始」ボタンでファームウェア変更を始めます。");
  // A second byte of 0x5C (the ASCII backslash) belongs to the character before it.
  EXPECT_EQ(platform::Cp932ToUtf8("\x83\x5c"), "ソ");
  EXPECT_EQ(platform::Cp932ToUtf8("ASCII only"), "ASCII only");
  EXPECT_EQ(platform::Cp932ToUtf8(""), "");
  EXPECT_EQ(platform::Cp932ToUtf8(nullptr), "");
}

// ---- Language ----------------------------------------------------------------------

TEST(SelectMessageTableTest, OnlyJapaneseSelectsTheJapaneseTable) {
  struct Case {
    uint16_t lang;
    int result;
  };
  // Korean, Chinese (PRC and Taiwan) and an unset language all fall back to English.
  const Case cases[] = {{1041, 1}, {1033, 0}, {1042, 0}, {2052, 0}, {1028, 0}, {2057, 0}, {0, 0}};
  for (const Case& c : cases) {
    test_support::FakeSystemServices system;
    system.language = c.lang;
    system.Install();
    EXPECT_EQ(common::SelectMessageTable(), c.result) << c.lang;
    const char* const* expected = c.result ? common::JapaneseMessages : common::EnglishMessages;
    EXPECT_EQ(common::MessageTable, expected) << c.lang;
    EXPECT_EQ(common::Message(5), expected[5]) << c.lang;
  }
}

TEST(SelectMessageTableTest, SlotsOutsideTheTableHaveNoText) {
  EXPECT_EQ(common::Message(-1), nullptr);
  EXPECT_EQ(common::Message(common::kMessageSlots), nullptr);
  EXPECT_NE(common::Message(0), nullptr);
  EXPECT_EQ(common::Message(16), common::EnglishMessages[16]);  // English until a table is selected
}

// ---- Run mode ----------------------------------------------------------------------

TEST(ParseRunModeTest, OnlyTheExactArgumentSelectsTheUnattendedRun) {
  struct Case {
    const char* line;
    bool automatic;
  };
  const Case cases[] = {
      {"odflash.exe /au", true},
      {"\"C:\\Program Files\\odflash.exe\"   /au", true},
      {"\"C:\\Program Files\\odflash.exe\"/au", true},  // the name ends at its closing quote
      {"odflash.exe\t/au", true},                       // every code up to 0x20 separates
      {"odflash.exe /AU", false},
      {"odflash.exe /au ", false},
      {"odflash.exe /au /x", false},
      {"odflash.exe -au", false},
      {"odflash.exe x/au", false},
      {"odflash.exe", false},
      {"odflash.exe ", false},
      {"/au", false},  // the program's own name, not an argument
      {"\"unterminated /au", false},
      {"", false},
  };
  for (const Case& c : cases) {
    app::AutoMode = !c.automatic;
    app::ParseRunMode(c.line);
    EXPECT_EQ(app::AutoMode, c.automatic) << c.line;
    // The programs' reports ask the same rule once the run has cleared AutoMode.
    EXPECT_EQ(app::UnattendedCommandLine(c.line), c.automatic) << c.line;
  }
}

// ---- Dialog outputs ----------------------------------------------------------------

class DialogOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override { common::MainDialog = host_.Handle(); }
  void TearDown() override { common::MainDialog = nullptr; }
  test_support::ScriptedDialogHost host_;
  test_support::ScopedDialogHost installed_{&host_};
};

TEST_F(DialogOutputsTest, StatusAndListEntriesGoToTheirControls) {
  common::SetStatusText("SPTI Ready");
  common::AddDriveListEntry("[HA:1/ID:0]ZANTHOR DVD-RW ZD-8800  ");
  common::AddDriveListEntry("[HA:2/ID:0]ZANTHOR DVD-RW ZD-8800S ");
  EXPECT_EQ(host_.Control(common::IDC_STATUS).text, "SPTI Ready");
  // Appended in call order, never sorted.
  const std::vector<std::string> expected = {"[HA:1/ID:0]ZANTHOR DVD-RW ZD-8800  ",
                                             "[HA:2/ID:0]ZANTHOR DVD-RW ZD-8800S "};
  EXPECT_EQ(host_.Control(common::IDC_DRIVE_LIST).entries, expected);
}

TEST_F(DialogOutputsTest, CurrentVersionShowsAtMostFourCharacters) {
  struct Case {
    const char* revision;
    const char* shown;
  };
  const Case cases[] = {
      {"1.02", "1.02"}, {"102B", "102B"}, {"1.02XYZ", "1.02"}, {"1.0", "1.0"},
      {"", ""},         {"0123", "N/A "},  // a revision that begins with '0' is not shown
      {"0", "N/A "},
  };
  for (const Case& c : cases) {
    host_.SetControlText(common::MainDialog, common::IDC_CURRENT_VERSION, "untouched");
    common::ShowCurrentVersion(c.revision);
    EXPECT_EQ(host_.Control(common::IDC_CURRENT_VERSION).text, c.shown) << c.revision;
  }
}

}  // namespace
