// The two main dialog templates must agree on everything but language, text and placement:
// the dialog logic and every host address controls by id and rely on the template order.
#include "app/dialog_templates.h"

#include <gtest/gtest.h>

#include <set>

#include "common/controls.h"

namespace {

constexpr uint32_t kVisibleStyle = 0x10000000;

TEST(DialogTemplates, BothLanguagesHoldTheSameControlsInTheSameOrder) {
  const auto& ja = app::MainDialogTemplate(true);
  const auto& en = app::MainDialogTemplate(false);
  EXPECT_STREQ(ja.resource_name, "MAINDIALOG");
  EXPECT_STREQ(en.resource_name, "MAINDIALOGE");
  EXPECT_EQ(ja.language, 1041);
  EXPECT_EQ(en.language, 1033);
  ASSERT_EQ(ja.control_count, 13);
  ASSERT_EQ(en.control_count, 13);
  const int order[] = {common::IDC_DRIVE_LIST,
                       common::IDC_FLASH,
                       common::IDC_DRIVE_LABEL,
                       common::IDC_CURRENT_LABEL,
                       common::IDC_STATUS,
                       common::IDC_STATUS_LABEL,
                       common::IDC_CURRENT_VERSION,
                       common::IDC_UPDATE_LABEL,
                       common::IDC_UPDATE_VERSION,
                       common::IDCANCEL,
                       common::IDC_PROGRESS,
                       common::IDC_COUNTER,
                       common::IDOK};
  for (int i = 0; i < 13; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ja.controls[i].id, order[i]);
    EXPECT_EQ(en.controls[i].id, order[i]);
    EXPECT_EQ(ja.controls[i].kind, en.controls[i].kind);
    EXPECT_EQ(ja.controls[i].visible, en.controls[i].visible);
  }
}

TEST(DialogTemplates, OnlyTheFlashAndRestartButtonsStartHidden) {
  for (bool japanese : {true, false}) {
    const auto& t = app::MainDialogTemplate(japanese);
    for (int i = 0; i < t.control_count; ++i) {
      const auto& c = t.controls[i];
      SCOPED_TRACE(c.id);
      const bool hidden = c.id == common::IDC_FLASH || c.id == common::IDOK;
      EXPECT_EQ(c.visible, !hidden);
      EXPECT_EQ((c.style & kVisibleStyle) != 0, c.visible);
      // Every control lies inside its dialog.
      EXPECT_LE(c.x + c.width, t.width);
      EXPECT_LE(c.y + c.height, t.height);
    }
  }
}

TEST(DialogTemplates, JapaneseTextsAreShiftJisBytes) {
  const auto& ja = app::MainDialogTemplate(true);
  // ファームウェア　アップデータ: the ideographic space between the words is 0x81 0x40.
  EXPECT_STREQ(ja.title,
               "\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41\x81\x40"
               "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x5E");
  EXPECT_STREQ(ja.font_face, "\x82\x6C\x82\x72 \x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E");
  EXPECT_STREQ(ja.controls[9].text, "\x8F\x49\x97\xB9");  // 終了
  EXPECT_STREQ(app::MainDialogTemplate(false).title, "Firmware Updater");
}

}  // namespace
