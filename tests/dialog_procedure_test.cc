// The events the dialog procedure must leave alone: each is answered as handled or not and
// changes nothing in the dialog. The paths that do act are covered by the whole runs.
#include "app/dialog_procedure.h"

#include <gtest/gtest.h>

#include <ostream>

#include "common/controls.h"
#include "platform/dialog_host.h"
#include "tests/support/scripted_dialog_host.h"

namespace {

using platform::DialogEvent;

struct IgnoredEvent {
  const char* name;
  bool dialog_live;
  DialogEvent event;
  uint32_t param1, param2;
  bool handled;
};

const IgnoredEvent kIgnoredEvents[] = {
    {"EscapeKey", true, DialogEvent::KeyDown, platform::VK_ESCAPE, 0, true},
    {"OtherKey", true, DialogEvent::KeyDown, 'A', 0, false},
    {"HiddenOkButton", true, DialogEvent::Command, platform::IDOK, 0, false},
    {"UnknownControl", true, DialogEvent::Command, 4711, 0, false},
    {"OtherNotification", true, DialogEvent::Command, common::IDC_DRIVE_LIST, 5, false},
    {"SelectionBeforeInit", false, DialogEvent::Command, common::IDC_DRIVE_LIST,
     platform::CBN_SELCHANGE, false},
};

void PrintTo(const IgnoredEvent& c, std::ostream* out) { *out << c.name; }

class IgnoredEventTest : public ::testing::TestWithParam<IgnoredEvent> {};

TEST_P(IgnoredEventTest, AnswersAndChangesNothing) {
  const IgnoredEvent& c = GetParam();
  test_support::ScriptedDialogHost host;
  test_support::ScopedDialogHost installed(&host);
  app::DialogLive = c.dialog_live;
  EXPECT_EQ(app::MainDialogProcedure(host.Handle(), c.event, c.param1, c.param2), c.handled);
  EXPECT_TRUE(host.Log().empty());
  EXPECT_TRUE(host.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(DialogProcedure, IgnoredEventTest, ::testing::ValuesIn(kIgnoredEvents),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Nothing selected in the list: the current drive stays, and its version is shown again.
TEST(DialogProcedureTest, SelectionOutsideTheListKeepsTheCurrentDrive) {
  test_support::ScriptedDialogHost host;
  test_support::ScopedDialogHost installed(&host);
  app::DialogLive = true;
  EXPECT_TRUE(app::MainDialogProcedure(host.Handle(), DialogEvent::Command, common::IDC_DRIVE_LIST,
                                       platform::CBN_SELCHANGE));
  EXPECT_EQ(host.Log(), (std::vector<std::string>{"SetControlText 1006 "}));
}

}  // namespace
