// The scripted host must behave as the window system does where the dialog logic relies
// on it (the dialog-host contract), answer its boxes from the script, and never hang a test.
#include "tests/support/scripted_dialog_host.h"

#include <gtest/gtest.h>

#include "tests/support/dialog_host_contract.h"

namespace {

using platform::DialogEvent;
using test_support::ScriptedDialogHost;

const platform::DialogControl kControls[] = {
    {2, platform::ControlKind::PushButton, "Cancel", 0, 0, 10, 10, true, 0},
};
const platform::DialogTemplate kTemplate = {"TEST", 1033, "Test", "", 9, 100, 100, kControls, 1};

ScriptedDialogHost& Host(void* context) { return *static_cast<ScriptedDialogHost*>(context); }

TEST(ScriptedDialogHostTest, KeepsTheDialogHostContract) {
  ScriptedDialogHost host;
  host.SetTickPeriodMs(0);  // the contract asks for the period the logic gives
  const test_support::DialogHostUnderTest subject = {
      &host,
      [](platform::DialogHandle, void* context) { Host(context).PressClose(); },
      [](platform::DialogHandle, void* context) { Host(context).PressKey(platform::VK_ESCAPE); },
      [](platform::DialogHandle, int id, void* context) {
        return Host(context).Control(id).entries;
      },
      &host,
      false,
  };
  for (const test_support::ContractCheck& check : test_support::CheckDialogHostContract(subject)) {
    EXPECT_TRUE(check.ok) << check.what;
  }
}

TEST(ScriptedDialogHostTest, BoxesFollowTheScriptThenTheDefault) {
  ScriptedDialogHost host;
  host.AnswerBoxes({platform::IDNO});
  EXPECT_EQ(host.ShowMessageBox("a", "c", platform::MB_YESNO), platform::IDNO);
  EXPECT_EQ(host.ShowMessageBox("b", "c", platform::MB_YESNO), platform::IDYES);
  EXPECT_EQ(host.ShowMessageBox(nullptr, "c", platform::MB_OK), platform::IDOK);
  ASSERT_EQ(host.Boxes().size(), 3u);
  EXPECT_EQ(host.Boxes()[2].text, "");
}

TEST(ScriptedDialogHostTest, RunEndsAtItsLimit) {
  ScriptedDialogHost host;
  host.SetRunLimitMs(50);
  EXPECT_EQ(host.RunModal(kTemplate, [](platform::DialogHandle, DialogEvent, uint32_t,
                                        uint32_t) { return false; }),
            ScriptedDialogHost::kTimedOut);
}

}  // namespace
