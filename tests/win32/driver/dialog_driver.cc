// odflash-driver: drives a running odflash.exe from outside, in the same Wine desktop, as
// a user would. One step per invocation; every wait is bounded by the given milliseconds.
//
//   odflash-driver box CAPTION BUTTON MS   wait for a message box with that caption, print
//                                          its text (UTF-8), press BUTTON (ok, cancel,
//                                          yes, no)
//   odflash-driver wait CAPTION MS         wait for that box and leave it open
//   odflash-driver ready ID MS             wait until the main dialog's control ID is
//                                          shown and enabled
//   odflash-driver click ID                press the main dialog's button ID
//   odflash-driver text ID                 print the main dialog's control text (UTF-8)
//   odflash-driver gone MS                 wait until no main dialog is left
//   odflash-driver endsession              ask the main dialog whether the session may
//                                          end (WM_QUERYENDSESSION); print "allowed" or
//                                          "refused"
//   odflash-driver suspend                 ask it whether the system may suspend
//                                          (PBT_APMQUERYSUSPEND); print "allowed" or
//                                          "refused"
//   odflash-driver run MS PROGRAM ARGS...  start PROGRAM with ARGS (joined by blanks, one
//                                          with a blank in quotes), wait for its end, print its
//                                          exit code in full (a Unix exit status keeps
//                                          only its low byte); the program's standard
//                                          handles are the driver's
//   odflash-driver console MS PROGRAM ARGS...  the same from a console of the driver's own,
//                                          as from a command prompt; then print what the
//                                          console shows, line by line, and the exit code
//
// CAPTION is "updater" (the dialog and box caption), "done" (the success box), "aspi"
// (the fatal transport box) or "launcher" (the launcher's own boxes). Texts are read as
// the screen shows them, in UTF-16: a caption that the program handed over in a form this
// system's code page garbles does not match. Exit status 0 on success, 1 on a time-out,
// 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/texts.h"
#include "platform/win32/text_encoding_win32.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

constexpr int kDriveList = 1009;
constexpr int kBoxText = 0xFFFF;  // the static control that holds a message box's text

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int wide_length = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, out.data(), length, nullptr, nullptr);
  return out;
}

// The window text as the screen shows it.
std::wstring ShownText(HWND window) {
  wchar_t text[8192] = {};
  GetWindowTextW(window, text, 8192);
  return text;
}

struct Search {
  std::wstring caption;  // as the program's CP932 text must be shown
  bool want_box;         // a message box (text control 0xFFFF) or the main dialog
  HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  char class_name[32] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  if (std::strcmp(class_name, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  const bool is_box = GetDlgItem(window, kBoxText) != nullptr;
  const bool is_main = GetDlgItem(window, kDriveList) != nullptr;
  if (search->want_box ? !is_box : !is_main) return TRUE;
  if (!search->caption.empty() && ShownText(window) != search->caption) return TRUE;
  search->found = window;
  return FALSE;
}

HWND Find(const std::wstring& caption, bool want_box) {
  Search search{caption, want_box, nullptr};
  EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitFor(const std::wstring& caption, bool want_box, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND w = Find(caption, want_box)) return w;
    if (GetTickCount() - start >= ms) return nullptr;
    Sleep(50);
  }
}

int Usage() {
  std::fputs(
      "usage: odflash-driver box CAPTION BUTTON MS | wait CAPTION MS | ready ID MS | click ID |"
      " text ID | gone MS | endsession | suspend | run|console MS PROGRAM ARGS...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string step = argv[1];
  const bool press = step == "box" && argc == 5;
  if (press || (step == "wait" && argc == 4)) {
    const std::string which = argv[2];
    const char* caption = which == "updater"    ? common::kCaptionUpdater
                          : which == "done"     ? common::kCaptionUpdateDone
                          : which == "aspi"     ? "ASPI32 error"
                          : which == "launcher" ? "odflash"
                                                : nullptr;
    const std::string button_name = press ? argv[3] : "";
    const int button = button_name == "ok"       ? IDOK
                       : button_name == "cancel" ? IDCANCEL
                       : button_name == "yes"    ? IDYES
                       : button_name == "no"     ? IDNO
                                                 : 0;
    std::wstring shown_caption;
    if (!caption || (press && !button) || !platform::Cp932ToUtf16(caption, &shown_caption)) {
      return Usage();
    }
    HWND box = WaitFor(shown_caption, true, static_cast<DWORD>(std::atoi(argv[press ? 4 : 3])));
    if (!box) {
      std::fprintf(stderr, "no %s box appeared\n", which.c_str());
      return 1;
    }
    if (!press) return 0;
    std::printf("%s\n", ToUtf8(ShownText(GetDlgItem(box, kBoxText))).c_str());
    std::fflush(stdout);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    return 0;
  }
  if (step == "ready" && argc == 4) {
    const int id = std::atoi(argv[2]);
    const DWORD ms = static_cast<DWORD>(std::atoi(argv[3]));
    const DWORD start = GetTickCount();
    for (;;) {
      HWND dialog = Find(std::wstring(), false);
      HWND control = dialog ? GetDlgItem(dialog, id) : nullptr;
      if (control && IsWindowVisible(control) && IsWindowEnabled(control)) return 0;
      if (GetTickCount() - start >= ms) break;
      Sleep(50);
    }
    std::fprintf(stderr, "control %d did not become ready\n", id);
    return 1;
  }
  if ((step == "click" || step == "text") && argc == 3) {
    HWND dialog = Find(std::wstring(), false);
    if (!dialog) {
      std::fputs("no main dialog\n", stderr);
      return 1;
    }
    const int id = std::atoi(argv[2]);
    if (step == "text") {
      std::printf("%s\n", ToUtf8(ShownText(GetDlgItem(dialog, id))).c_str());
    } else {
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }
    return 0;
  }
  if ((step == "endsession" || step == "suspend") && argc == 2) {
    HWND dialog = Find(std::wstring(), false);
    if (!dialog) {
      std::fputs("no main dialog\n", stderr);
      return 1;
    }
    constexpr WPARAM kQuerySuspend = 0;  // PBT_APMQUERYSUSPEND
    constexpr DWORD_PTR kBroadcastQueryDeny = 0x424D5144;
    const UINT message = step == "endsession" ? WM_QUERYENDSESSION : WM_POWERBROADCAST;
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(dialog, message, step == "endsession" ? 0 : kQuerySuspend, 0,
                             SMTO_ABORTIFHUNG, 5000, &result)) {
      std::fputs("the dialog did not answer\n", stderr);
      return 1;
    }
    const bool refused = step == "endsession" ? result == 0 : result == kBroadcastQueryDeny;
    std::printf("%s\n", refused ? "refused" : "allowed");
    return 0;
  }
  if ((step == "run" || step == "console") && argc >= 4) {
    const bool own_console = step == "console";
    // The driver's words go to the standard output it was given, not to its console.
    HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
    if (own_console) {
      FreeConsole();
      if (!AllocConsole()) {
        std::fprintf(stderr, "odflash-driver: no console\n");
        return 1;
      }
    }
    std::string line = std::string("\"") + argv[3] + "\"";
    // An argument with a blank in it is quoted, as a shell would pass it on.
    for (int i = 4; i < argc; ++i) {
      const std::string arg = argv[i];
      line += arg.find(' ') == std::string::npos ? " " + arg : " \"" + arg + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, own_console ? FALSE : TRUE, 0,
                        nullptr, nullptr, &startup, &process)) {
      std::fprintf(stderr, "odflash-driver: cannot start %s\n", argv[3]);
      return 1;
    }
    CloseHandle(process.hThread);
    const DWORD ms = static_cast<DWORD>(std::atoi(argv[2]));
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, ms) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    std::string words;
    if (own_console) {
      HANDLE screen =
          CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
      CONSOLE_SCREEN_BUFFER_INFO info{};
      if (screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen, &info)) {
        std::string row(static_cast<size_t>(info.dwSize.X), ' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
          DWORD read = 0;
          ReadConsoleOutputCharacterA(screen, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                      &read);
          std::string text = row.substr(0, read);
          while (!text.empty() && text.back() == ' ') text.pop_back();
          words += text + "\n";
        }
      }
      if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
    }
    if (ended) words += std::to_string(code) + "\n";
    DWORD written = 0;
    WriteFile(given, words.data(), static_cast<DWORD>(words.size()), &written, nullptr);
    return ended ? 0 : 1;
  }
  if (step == "gone" && argc == 3) {
    const DWORD ms = static_cast<DWORD>(std::atoi(argv[2]));
    const DWORD start = GetTickCount();
    while (Find(std::wstring(), false)) {
      if (GetTickCount() - start >= ms) return 1;
      Sleep(50);
    }
    return 0;
  }
  return Usage();
}
