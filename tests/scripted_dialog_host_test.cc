// The scripted host must behave as the window system does where the dialog logic relies
// on it: worker calls run on the dialog thread, the close box is refused while Cancel is
// disabled, and a run can never hang a test.
#include "tests/support/scripted_dialog_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using platform::DialogEvent;
using test_support::ScriptedDialogHost;

const platform::DialogControl kControls[] = {
    {2, platform::ControlKind::PushButton, "Cancel", 0, 0, 10, 10, true, 0},
    {7, platform::ControlKind::StaticText, "x", 0, 0, 10, 10, true, 0},
};
const platform::DialogTemplate kTemplate = {"TEST", 1033, "Test", "", 9, 100, 100, kControls, 2};

ScriptedDialogHost* g_host;
std::atomic<bool> g_worker_saw_dialog_thread{false};
std::thread::id g_dialog_thread;
// The worker is joined before the host goes away: it may still be returning from its last
// call, inside the host, when the dialog has already ended.
std::thread g_worker;

bool Procedure(platform::DialogHandle dialog, DialogEvent event, uint32_t p1, uint32_t) {
  if (event == DialogEvent::Init) {
    g_dialog_thread = std::this_thread::get_id();
    g_host->EnableControl(dialog, 2, false);
    g_worker = std::thread([dialog] {
      g_host->SetControlText(dialog, 7, "from worker");
      g_host->SendCommandAndWait(dialog, 99, 0);
    });
    return true;
  }
  if (event == DialogEvent::Command && p1 == 99) {
    g_worker_saw_dialog_thread = std::this_thread::get_id() == g_dialog_thread;
    g_host->EnableControl(dialog, 2, true);
    return true;
  }
  if (event == DialogEvent::Command && p1 == 2) {
    g_host->FinishDialog(dialog, 5);
    return true;
  }
  return false;
}

TEST(ScriptedDialogHostTest, WorkerCallsRunOnTheDialogThread) {
  ScriptedDialogHost host;
  g_host = &host;
  host.PressClose();  // refused: Cancel is still disabled at this point
  host.When([](ScriptedDialogHost& h) { return h.Control(2).enabled; },
            [](ScriptedDialogHost& h) { h.PressClose(); });
  EXPECT_EQ(host.RunModal(kTemplate, Procedure), 5);
  g_worker.join();
  EXPECT_TRUE(g_worker_saw_dialog_thread);
  EXPECT_EQ(host.Control(7).text, "from worker");
  const auto log = host.Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Close refused"), log.end());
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
