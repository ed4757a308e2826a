// The Win32 dialog host over a real dialog: the English main dialog template from this
// program's resources. It keeps the dialog-host contract, and every operation from a
// worker has taken effect on the windows when it returns. Needs a display (Xvfb under
// Wine); without one the tests are skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/controls.h"
#include "common/texts.h"
#include "platform/dialog_host.h"
#include "platform/flash_safety.h"
#include "platform/kernel.h"
#include "platform/system.h"
#include "platform/win32/dialog_host_win32.h"
#include "tests/support/dialog_host_contract.h"
#include "tests/support/fake_system_services.h"

namespace {
// Taken before the Windows headers turn these names into macros.
constexpr int kCancel = common::IDCANCEL;
constexpr int kOk = platform::IDOK;
constexpr uint32_t kBoxStyle = platform::MB_OK | platform::MB_SYSTEMMODAL;
constexpr int kPlatformNt = platform::VER_PLATFORM_WIN32_NT;
constexpr int kPlatform9x = platform::VER_PLATFORM_WIN32_WINDOWS;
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
  Check((GetWindowLongA(GetDlgItem(window, common::IDC_FLASH), GWL_STYLE) & WS_VISIBLE) != 0,
        "shown");
  host.ShowControl(dialog, common::IDC_FLASH, false);
  Check((GetWindowLongA(GetDlgItem(window, common::IDC_FLASH), GWL_STYLE) & WS_VISIBLE) == 0,
        "hidden");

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
    case DialogEvent::Init: g_worker = platform::StartThread(Drive, dialog, nullptr); return true;
    case DialogEvent::Timer: return true;
    case DialogEvent::Command:
      if (param1 == static_cast<uint32_t>(common::IDC_FLASH) && param2 == 0)
        ++g_record->flash_commands;
      return param1 == static_cast<uint32_t>(common::IDC_FLASH);
    case DialogEvent::KeyDown: g_record->last_key = param1; return false;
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

// ---- The system's queries while a flash runs ------------------------------------------

struct QueryAnswers {
  LRESULT end_session_before = -1, end_session_during = -1, end_session_after = -1;
  LRESULT suspend_during = -1, suspend_after = -1;
};
QueryAnswers* g_answers = nullptr;

LRESULT Ask(HWND window, UINT message, WPARAM wparam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, message, wparam, 0, SMTO_NORMAL, 5000, &result)) return -2;
  return static_cast<LRESULT>(result);
}

// A worker asks as the system would, before, during and after a flash's hold.
void AskDuringAFlash(void* param) {
  const auto dialog = static_cast<DialogHandle>(param);
  HWND window = reinterpret_cast<HWND>(dialog);
  constexpr WPARAM kQuerySuspend = 0;  // PBT_APMQUERYSUSPEND
  g_answers->end_session_before = Ask(window, WM_QUERYENDSESSION, 0);
  platform::BeginFlashHold();
  g_answers->end_session_during = Ask(window, WM_QUERYENDSESSION, 0);
  g_answers->suspend_during = Ask(window, WM_POWERBROADCAST, kQuerySuspend);
  platform::EndFlashHold();
  g_answers->end_session_after = Ask(window, WM_QUERYENDSESSION, 0);
  g_answers->suspend_after = Ask(window, WM_POWERBROADCAST, kQuerySuspend);
  platform::Win32DialogHost().FinishDialog(dialog, 7);
}

bool QueryProcedure(DialogHandle dialog, DialogEvent event, uint32_t, uint32_t) {
  if (event == DialogEvent::Init)
    g_worker = platform::StartThread(AskDuringAFlash, dialog, nullptr);
  return event == DialogEvent::Init;
}

TEST(Win32DialogHostTest, SessionEndAndSuspendAreRefusedOnlyWhileAFlashRuns) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  QueryAnswers answers;
  g_answers = &answers;
  g_worker = nullptr;
  platform::DialogTemplate templ = {};
  templ.resource_name = "MAINDIALOGE";
  EXPECT_EQ(platform::Win32DialogHost().RunModal(templ, QueryProcedure), 7);
  ASSERT_NE(g_worker, nullptr);
  EXPECT_EQ(platform::WaitForThread(g_worker, 10000), platform::WaitResult::Signalled);
  platform::CloseThreadHandle(g_worker);
  constexpr LRESULT kBroadcastQueryDeny = 0x424D5144;
  EXPECT_NE(answers.end_session_before, 0);
  EXPECT_EQ(answers.end_session_during, 0);
  EXPECT_EQ(answers.suspend_during, kBroadcastQueryDeny);
  EXPECT_NE(answers.end_session_after, 0);
  EXPECT_NE(answers.suspend_after, kBroadcastQueryDeny);
  g_answers = nullptr;
}

TEST(Win32DialogHostTest, MissingTemplateCannotBeRun) {
  platform::DialogTemplate templ = {};
  templ.resource_name = "NOSUCHDIALOG";
  EXPECT_EQ(platform::Win32DialogHost().RunModal(templ, Procedure), -1);
}

// ---- The Japanese fixed texts on a system of another code page -------------------------
//
// The texts are CP932 bytes. A system whose own code page is not 932 (an English one: the
// Wine runs start this test in such a locale) shows them as written only when they reach
// the window system in UTF-16 through the wide-character functions and the dialog's
// windows are Unicode windows. Windows 9x has no wide path: there the host must hand the
// very bytes to the code-page functions.

// The five texts the test shows, as a window gives them back in one of its two encodings
// (or as they must read there).
template <class Text>
struct FiveTexts {
  Text caption, status, entry, box_caption, box_text;
};

// Each text as shown against what it must be, the place named where they differ.
template <class Shown, class Expected>
void ExpectTexts(const FiveTexts<Shown>& shown, const FiveTexts<Expected>& expected) {
  const struct {
    const char* what;
    const Shown& shown;
    const Expected& expected;
  } places[] = {
      {"dialog caption", shown.caption, expected.caption},
      {"percentage line", shown.status, expected.status},
      {"list entry", shown.entry, expected.entry},
      {"box caption", shown.box_caption, expected.box_caption},
      {"box text", shown.box_text, expected.box_text},
  };
  for (const auto& place : places) EXPECT_EQ(place.shown, place.expected) << place.what;
}

// What the dialog showed after each text call from a worker, as the program makes them.
struct TextsSeen {
  bool unicode_dialog = false;
  FiveTexts<std::wstring> wide;
  FiveTexts<std::string> bytes;
  bool box_found = false;  // the box was found by the thread that reads and closes it
  int box_answer = 0;
};

constexpr int kBoxTextId = 0xFFFF;  // the static control that holds a message box's text

BOOL CALLBACK FindOwnBox(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char class_name[16] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  if (process != GetCurrentProcessId() || std::string(class_name) != "#32770" ||
      GetDlgItem(window, kBoxTextId) == nullptr) {
    return TRUE;
  }
  *reinterpret_cast<HWND*>(param) = window;
  return FALSE;
}

std::wstring WideText(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}

std::string BytesText(HWND window) {
  char buffer[1024] = {};
  GetWindowTextA(window, buffer, sizeof buffer);
  return buffer;
}

// What a box showed, read by a second thread while the box waits for its button.
void ReadAndCloseBox(void* param) {
  auto* seen = static_cast<TextsSeen*>(param);
  HWND box = nullptr;
  for (int waited = 0; box == nullptr && waited < 10000; waited += 20) {
    EnumWindows(FindOwnBox, reinterpret_cast<LPARAM>(&box));
    if (box == nullptr) Sleep(20);
  }
  if (box == nullptr) return;
  seen->box_found = true;
  seen->wide.box_caption = WideText(box);
  seen->wide.box_text = WideText(GetDlgItem(box, kBoxTextId));
  seen->bytes.box_caption = BytesText(box);
  seen->bytes.box_text = BytesText(GetDlgItem(box, kBoxTextId));
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

TextsSeen* g_seen = nullptr;
char g_percentage[160];

void ShowTexts(void* param) {
  platform::DialogHost& host = platform::Win32DialogHost();
  const auto dialog = static_cast<DialogHandle>(param);
  HWND window = reinterpret_cast<HWND>(dialog);
  g_seen->unicode_dialog = IsWindowUnicode(window) != FALSE;
  host.SetCaption(dialog, common::kCaptionUpdater);
  g_seen->wide.caption = WideText(window);
  g_seen->bytes.caption = BytesText(window);
  host.SetControlText(dialog, common::IDC_STATUS, g_percentage);
  g_seen->wide.status = WideText(GetDlgItem(window, common::IDC_STATUS));
  g_seen->bytes.status = BytesText(GetDlgItem(window, common::IDC_STATUS));
  // A drive's label is the drive's own bytes, read as CP932 like every other text.
  host.AppendListEntry(dialog, common::IDC_DRIVE_LIST, common::kCaptionUpdateDone);
  HWND list = GetDlgItem(window, common::IDC_DRIVE_LIST);
  wchar_t entry[128] = {};
  if (SendMessageW(list, CB_GETLBTEXTLEN, 0, 0) < 128) {
    SendMessageW(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(entry));
  }
  g_seen->wide.entry = entry;
  char entry_bytes[256] = {};
  if (SendMessageA(list, CB_GETLBTEXTLEN, 0, 0) < 256) {
    SendMessageA(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(entry_bytes));
  }
  g_seen->bytes.entry = entry_bytes;

  platform::ThreadHandle reader = platform::StartThread(ReadAndCloseBox, g_seen, nullptr);
  g_seen->box_answer =
      host.ShowMessageBox(common::JapaneseMessages[4], common::kCaptionUpdateDone, kBoxStyle);
  if (reader) {
    platform::WaitForThread(reader, 15000);
    platform::CloseThreadHandle(reader);
  }
  host.FinishDialog(dialog, 7);
}

platform::ThreadHandle g_texts_worker = nullptr;

bool TextsProcedure(DialogHandle dialog, DialogEvent event, uint32_t, uint32_t) {
  if (event != DialogEvent::Init) return false;
  g_texts_worker = platform::StartThread(ShowTexts, dialog, nullptr);
  return true;
}

TextsSeen RunTexts(int platform_id) {
  TextsSeen seen;
  g_seen = &seen;
  g_texts_worker = nullptr;
  std::snprintf(g_percentage, sizeof g_percentage, common::kPercentageFormat, 22);
  test_support::FakeSystemServices system(platform_id);
  system.Install();
  platform::DialogTemplate templ = {};
  templ.resource_name = "MAINDIALOGE";
  const int result = platform::Win32DialogHost().RunModal(templ, TextsProcedure);
  if (g_texts_worker) {
    EXPECT_EQ(platform::WaitForThread(g_texts_worker, 30000), platform::WaitResult::Signalled);
    platform::CloseThreadHandle(g_texts_worker);
  }
  g_seen = nullptr;
  EXPECT_EQ(result, 7);
  return seen;
}

TEST(Win32DialogHostTextTest, NtShowsTheJapaneseTextsAsWritten) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (!IsValidCodePage(932)) GTEST_SKIP() << "this system has no code page 932";
  const TextsSeen seen = RunTexts(kPlatformNt);
  EXPECT_TRUE(seen.unicode_dialog);
  const FiveTexts<const wchar_t*> expected = {
      .caption = L"ファームウェア アップデータ",
      .status = L"ファームウェアをアップデートしています...　　 22 ％　完了",
      .entry = L"アップデート完了",
      .box_caption = L"アップデート完了",
      .box_text = L"アップデートが完了しました。ＰＣを再起動します。",
  };
  ASSERT_TRUE(seen.box_found) << "no box appeared";
  EXPECT_EQ(seen.box_answer, kOk);
  ExpectTexts(seen.wide, expected);
}

TEST(Win32DialogHostTextTest, Windows9xKeepsTheCodePageCalls) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const TextsSeen seen = RunTexts(kPlatform9x);
  EXPECT_FALSE(seen.unicode_dialog);
  // A window of the code-page functions gives back, in the same code page, the bytes it
  // was handed.
  const FiveTexts<const char*> given = {
      .caption = common::kCaptionUpdater,
      .status = g_percentage,
      .entry = common::kCaptionUpdateDone,
      .box_caption = common::kCaptionUpdateDone,
      .box_text = common::JapaneseMessages[4],
  };
  ASSERT_TRUE(seen.box_found) << "no box appeared";
  ExpectTexts(seen.bytes, given);
}

}  // namespace
