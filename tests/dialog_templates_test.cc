// The two main dialog templates as data: every value the program must carry, compared with
// the values written out in tests/support; the dialog logic and every host address
// controls by id and rely on the template order. The Win32 resources are held to the same
// values (tests/win32/resources_test.cc).
#include "app/dialog_templates.h"

#include <gtest/gtest.h>

#include "common/controls.h"
#include "tests/support/expected_templates.h"

namespace {

constexpr uint32_t kVisibleStyle = 0x10000000;

class DialogTemplateTest : public ::testing::TestWithParam<bool> {};

TEST_P(DialogTemplateTest, HoldsTheExpectedValues) {
  test_support::ExpectTemplateAsExpected(app::MainDialogTemplate(GetParam()), GetParam());
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, DialogTemplateTest, ::testing::Values(true, false),
                         [](const auto& case_info) {
                           return case_info.param ? "Japanese" : "English";
                         });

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

}  // namespace
