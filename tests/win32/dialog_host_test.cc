// The Win32 dialog host over a real dialog: the English main dialog template from this
// program's resources. It keeps the dialog-host contract, and every operation from a
// worker has taken effect on the windows when it returns. Needs a display (Xvfb under
// Wine); without one the tests are skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/controls.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "platform/win32/dialog_host_win32.h"
#include "tests/support/dialog_host_contract.h"

namespace {
// Taken before the Windows headers turn IDCANCEL into a macro.
constexpr int kCancel = common::IDCANCEL;
}  // namespace

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commctrl.h>

namespace {

using platform::DialogEvent;
using platform::DialogHandle;


struct Record {
  std::atomic<int> flash_commands{0};
  std::atomic<uint32_t> last_key{0};
  std::vector<std::string> failures;  // written by the worker only, read after it ended
};

Record* g_record = nullptr;
platform::ThreadHandle g_worker = nullptr;

void Check(bool condition, const char* what) {
  if (!condition) g_record->failures.push_back(what);
}

std::string Text(HWND dialog, int id) {
  char buffer[256] = {};
  GetDlgItemTextA(dialog, id, buffer, sizeof buffer);
  return buffer;
}

// The worker: what the preparation and flash threads do to the dialog, checked at once.
void Drive(void* param) {
  platform::DialogHost& host = platform::Win32DialogHost();
  const auto dialog = static_cast<DialogHandle>(param);
  HWND window = reinterpret_cast<HWND>(dialog);

  host.SetCaption(dialog, "Caption from a worker");
  char caption[64] = {};
  GetWindowTextA(window, caption, sizeof caption);
  Check(std::string(caption) == "Caption from a worker", "caption");

  host.SetControlText(dialog, common::IDC_STATUS, "Status from a worker");
  Check(Text(window, common::IDC_STATUS) == "Status from a worker", "status text");
  host.SetControlText(dialog, common::IDC_STATUS, nullptr);
  Check(Text(window, common::IDC_STATUS).empty(), "null text clears");

  // The list has the sort style; appended entries keep their order all the same.
  const char* const entries[] = {"E: second", "D: first", "F: third"};
  for (const char* e : entries) host.AppendListEntry(dialog, common::IDC_DRIVE_LIST, e);
  HWND list = GetDlgItem(window, common::IDC_DRIVE_LIST);
  Check(SendMessageA(list, CB_GETCOUNT, 0, 0) == 3, "three entries");
  for (int i = 0; i < 3; ++i) {
    char entry[64] = {};
    SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
    Check(std::string(entry) == entries[i], "entry order");
  }
  Check(host.ListSelection(dialog, common::IDC_DRIVE_LIST) == -1, "nothing selected yet");
  host.SetListSelection(dialog, common::IDC_DRIVE_LIST, 2);
  Check(host.ListSelection(dialog, common::IDC_DRIVE_LIST) == 2, "selection");

  host.EnableControl(dialog, kCancel, false);
  Check(!IsWindowEnabled(GetDlgItem(window, kCancel)), "disabled");
  host.EnableControl(dialog, kCancel, true);
  Check(IsWindowEnabled(GetDlgItem(window, kCancel)) != FALSE, "enabled");
  host.ShowControl(dialog, common::IDC_FLASH, true);
  Check((GetWindowLongA(GetDlgItem(window, common::IDC_FLASH), GWL_STYLE) & WS_VISIBLE) != 0, "shown");
  host.ShowControl(dialog, common::IDC_FLASH, false);
  Check((GetWindowLongA(GetDlgItem(window, common::IDC_FLASH), GWL_STYLE) & WS_VISIBLE) == 0, "hidden");

  host.SetProgressRange(dialog, common::IDC_PROGRESS, 0, 10000);
  host.SetProgressPosition(dialog, common::IDC_PROGRESS, 2500);
  HWND bar = GetDlgItem(window, common::IDC_PROGRESS);
  Check(SendMessageA(bar, PBM_GETRANGE, FALSE, 0) == 10000, "range");
  Check(SendMessageA(bar, PBM_GETPOS, 0, 0) == 2500, "position");

  host.SendCommandAndWait(dialog, common::IDC_FLASH, 0);
  Check(g_record->flash_commands.load() == 1, "command handled before the send returned");

  SendMessageA(window, WM_KEYDOWN, 'A', 0);
  Check(g_record->last_key.load() == 'A', "key");

  host.FinishDialog(dialog, 42);
}

bool Procedure(DialogHandle dialog, DialogEvent event, uint32_t param1, uint32_t param2) {
  switch (event) {
    case DialogEvent::Init:
      g_worker = platform::StartThread(Drive, dialog, nullptr);
      return true;
    case DialogEvent::Timer:
      return true;
    case DialogEvent::Command:
      if (param1 == static_cast<uint32_t>(common::IDC_FLASH) && param2 == 0) ++g_record->flash_commands;
      return param1 == static_cast<uint32_t>(common::IDC_FLASH);
    case DialogEvent::KeyDown:
      g_record->last_key = param1;
      return false;
  }
  return false;
}

TEST(Win32DialogHostTest, WorkerCallsTakeEffectOnTheWindows) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Record record;
  g_record = &record;

  platform::DialogTemplate templ = {};
  templ.resource_name = "MAINDIALOGE";
  const int result = platform::Win32DialogHost().RunModal(templ, Procedure);

  ASSERT_NE(g_worker, nullptr);
  EXPECT_EQ(platform::WaitForThread(g_worker, 10000), platform::WaitResult::Signalled);
  platform::CloseThreadHandle(g_worker);
  EXPECT_EQ(result, 42);
  for (const std::string& f : record.failures) ADD_FAILURE() << f;
  g_record = nullptr;
}

TEST(Win32DialogHostTest, KeepsTheDialogHostContract) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const test_support::DialogHostUnderTest subject = {
      &platform::Win32DialogHost(),
      // The title bar's close box.
      [](DialogHandle dialog, void*) {
        PostMessageA(reinterpret_cast<HWND>(dialog), WM_SYSCOMMAND, SC_CLOSE, 0);
      },
      // The key as it reaches the dialog procedure.
      [](DialogHandle dialog, void*) {
        SendMessageA(reinterpret_cast<HWND>(dialog), WM_KEYDOWN, VK_ESCAPE, 0);
      },
      [](DialogHandle dialog, int id, void*) {
        std::vector<std::string> entries;
        HWND list = GetDlgItem(reinterpret_cast<HWND>(dialog), id);
        const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
          char entry[128] = {};
          if (SendMessageA(list, CB_GETLBTEXTLEN, i, 0) < static_cast<LRESULT>(sizeof entry)) {
            SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
          }
          entries.push_back(entry);
        }
        return entries;
      },
      nullptr,
      false,
  };
  for (const test_support::ContractCheck& check : test_support::CheckDialogHostContract(subject)) {
    EXPECT_TRUE(check.ok) << check.what;
  }
}

TEST(Win32DialogHostTest, MissingTemplateCannotBeRun) {
  platform::DialogTemplate templ = {};
  templ.resource_name = "NOSUCHDIALOG";
  EXPECT_EQ(platform::Win32DialogHost().RunModal(templ, Procedure), -1);
}

}  // namespace
