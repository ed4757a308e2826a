// The Win32 dialog host. RunModal runs a resource template with DialogBoxParam on the
// calling thread (the program's main thread) and turns the dialog's messages into the
// dialog logic's events. Every other operation may come from a worker thread: such a call
// is handed to the dialog's own thread with SendMessageA and returns when that thread has
// carried it out, so no worker ever touches a window of the dialog itself (timers, for
// one, can only be set by the thread that owns the window).
#include "platform/win32/dialog_host_win32.h"

#include "platform/flash_safety.h"
#include "platform/system.h"
#include "platform/win_constants.h"

#include "platform/win32/window_texts_win32.h"
#include "platform/win32/windows_api.h"
#include <commctrl.h>

namespace platform {
namespace {

// Private message of the main dialog: lParam points to a HostCall to run on the dialog's
// thread. WM_APP and above are free for a window class's own use.
constexpr UINT kHostCallMessage = WM_APP + 0x0D1;

struct HostCall {
  void (*run)(void* context);
  void* context;
};

// The logic's procedure of the modal dialog that runs now. Written on the main thread
// before the dialog exists, read there by the dialog procedure.
DialogProcedure g_procedure = nullptr;

HWND ToWindow(DialogHandle dialog) { return reinterpret_cast<HWND>(dialog); }
DialogHandle ToDialog(HWND window) { return reinterpret_cast<DialogHandle>(window); }

// Runs `work` on the thread that owns `window`, synchronously for the caller. A window
// that no longer exists has no owner: the work then runs here and its window calls fail
// harmlessly, as they would on the dialog's thread.
template <typename Work>
void OnDialogThread(HWND window, Work work) {
  const DWORD owner = window ? GetWindowThreadProcessId(window, nullptr) : 0;
  if (owner == 0 || owner == GetCurrentThreadId()) {
    work();
    return;
  }
  HostCall call{[](void* context) { (*static_cast<Work*>(context))(); }, &work};
  SendMessageA(window, kHostCallMessage, 0, reinterpret_cast<LPARAM>(&call));
}

// ---- The system's queries while a flash runs ------------------------------------------
//
// A suspend query is refused and the end of the session is refused while a flash runs;
// outside a flash both go to the dialog manager's defaults, which agree. Where the system
// can say why a program holds the shutdown up (ShutdownBlockReasonCreate, Windows Vista and
// later, looked up at run time), the reason is given with the refusal and withdrawn once
// the flash has ended. Both calls must come from the window's own thread, which is this
// one.

constexpr UINT kPbtApmQuerySuspend = 0x0000;          // PBT_APMQUERYSUSPEND
constexpr LONG_PTR kBroadcastQueryDeny = 0x424D5144;  // BROADCAST_QUERY_DENY

using ShutdownBlockReasonCreateFn = BOOL(WINAPI*)(HWND, LPCWSTR);
using ShutdownBlockReasonDestroyFn = BOOL(WINAPI*)(HWND);

// Dialog thread only.
HWND g_blocked_window = nullptr;

// Through void*: the export's own type is not FARPROC's, and the caller names it.
void* User32Export(const char* name) {
  HMODULE user = GetModuleHandleA("user32.dll");
  return user ? reinterpret_cast<void*>(GetProcAddress(user, name)) : nullptr;
}

void GiveShutdownReason(HWND window) {
  if (g_blocked_window) return;
  const auto create =
      reinterpret_cast<ShutdownBlockReasonCreateFn>(User32Export("ShutdownBlockReasonCreate"));
  if (!create) return;
  const wchar_t* reason = System().SystemDefaultLangId() == kLangJapanese
                              ? L"ドライブのファームウェアを書き換えています。"
                              : L"Drive firmware is being written.";
  if (create(window, reason)) g_blocked_window = window;
}

void WithdrawShutdownReason() {
  if (!g_blocked_window || FlashHoldActive()) return;
  const auto destroy =
      reinterpret_cast<ShutdownBlockReasonDestroyFn>(User32Export("ShutdownBlockReasonDestroy"));
  if (destroy) destroy(g_blocked_window);
  g_blocked_window = nullptr;
}

// A dialog procedure hands a message's own result back through DWLP_MSGRESULT.
INT_PTR Answer(HWND window, LONG_PTR result) {
  SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
  return TRUE;
}

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kHostCallMessage) {
    const auto* call = reinterpret_cast<const HostCall*>(lparam);
    if (call) call->run(call->context);
    return TRUE;
  }
  // The reason goes with the first message after the flash; the progress timer ticks
  // until the completion, so that is at most one tick late.
  WithdrawShutdownReason();
  if (message == WM_QUERYENDSESSION && FlashHoldActive()) {
    GiveShutdownReason(window);
    return Answer(window, FALSE);
  }
  if (message == WM_POWERBROADCAST && wparam == kPbtApmQuerySuspend && FlashHoldActive()) {
    return Answer(window, kBroadcastQueryDeny);
  }
  // The close box reaches the Cancel command only while the Cancel button is enabled, as
  // the Windows dialog manager has it; a dialog manager that posts IDCANCEL regardless
  // (Wine's) would let the close box cut a flash short.
  if (message == WM_CLOSE) {
    HWND cancel = GetDlgItem(window, IDCANCEL);
    return cancel != nullptr && !IsWindowEnabled(cancel) ? TRUE : FALSE;
  }
  const DialogProcedure procedure = g_procedure;
  if (!procedure) return FALSE;
  const DialogHandle dialog = ToDialog(window);
  bool handled = false;
  switch (message) {
    case WM_INITDIALOG: handled = procedure(dialog, DialogEvent::Init, 0, 0); break;
    case WM_COMMAND:
      handled = procedure(dialog, DialogEvent::Command, LOWORD(wparam), HIWORD(wparam));
      break;
    case WM_TIMER:
      handled = procedure(dialog, DialogEvent::Timer, static_cast<uint32_t>(wparam), 0);
      break;
    case WM_KEYDOWN:
      handled = procedure(dialog, DialogEvent::KeyDown, static_cast<uint32_t>(wparam), 0);
      break;
    default: return FALSE;
  }
  return handled ? TRUE : FALSE;
}

class Win32DialogHostImpl final : public DialogHost {
 public:
  // Main thread. The template is loaded by name from the executable's own resources.
  int RunModal(const DialogTemplate& templ, DialogProcedure procedure) override {
    // The progress bar's window class is registered by the common controls library.
    InitCommonControls();
    const DialogProcedure previous = g_procedure;
    g_procedure = procedure;
    const INT_PTR result =
        RunDialogTemplate(GetModuleHandleA(nullptr), templ.resource_name, MainDialogProc);
    g_procedure = previous;
    return static_cast<int>(result);
  }

  void SetCaption(DialogHandle dialog, const char* text) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window, [&] { SetWindowTextCp932(window, text); });
  }

  void SetControlText(DialogHandle dialog, int id, const char* text) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window, [&] { SetDlgItemTextCp932(window, id, text); });
  }

  void EnableControl(DialogHandle dialog, int id, bool enable) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window, [&] { EnableWindow(GetDlgItem(window, id), enable ? TRUE : FALSE); });
  }

  void ShowControl(DialogHandle dialog, int id, bool show) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window, [&] { ShowWindow(GetDlgItem(window, id), show ? SW_SHOW : SW_HIDE); });
  }

  void AppendListEntry(DialogHandle dialog, int id, const char* text) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window, [&] {
      // Inserting at -1 appends without sorting, whatever the list's sort style.
      InsertListStringCp932(window, id, -1, text);
    });
  }

  void SetListSelection(DialogHandle dialog, int id, int index) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window, [&] {
      SendDlgItemMessageA(window, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    });
  }

  int ListSelection(DialogHandle dialog, int id) override {
    HWND window = ToWindow(dialog);
    int selection = -1;
    OnDialogThread(window, [&] {
      selection = static_cast<int>(SendDlgItemMessageA(window, id, CB_GETCURSEL, 0, 0));
    });
    return selection;
  }

  void SetProgressRange(DialogHandle dialog, int id, int low, int high) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window, [&] {
      if (low >= 0 && high >= low && high <= 0xFFFF) {
        SendDlgItemMessageA(window, id, PBM_SETRANGE, 0, MAKELPARAM(low, high));
      } else {
        SendDlgItemMessageA(window, id, PBM_SETRANGE32, static_cast<WPARAM>(low),
                            static_cast<LPARAM>(high));
      }
    });
  }

  void SetProgressPosition(DialogHandle dialog, int id, int position) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window, [&] {
      SendDlgItemMessageA(window, id, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    });
  }

  void ArmTimer(DialogHandle dialog, int id, uint32_t period_ms) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window,
                   [&] { SetTimer(window, static_cast<UINT_PTR>(id), period_ms, nullptr); });
  }

  void StopTimer(DialogHandle dialog, int id) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window, [&] { KillTimer(window, static_cast<UINT_PTR>(id)); });
  }

  void FinishDialog(DialogHandle dialog, int result) override {
    HWND window = ToWindow(dialog);
    OnDialogThread(window, [&] { EndDialog(window, result); });
  }

  // The command reaches the dialog procedure as a click would deliver it, with the
  // control's window; SendMessageA itself waits until the dialog's thread has handled it.
  void SendCommandAndWait(DialogHandle dialog, int id, int notification) override {
    HWND window = ToWindow(dialog);
    if (!window) return;
    SendMessageA(window, WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(notification)),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
  }

  // No owner window: a system-modal box shown from a worker leaves the dialog running
  // its messages behind it.
  int ShowMessageBox(const char* text, const char* caption, uint32_t style) override {
    return MessageBoxCp932(nullptr, text, caption, style);
  }

  void Beep(uint32_t type) override { MessageBeep(type); }
};

}  // namespace

DialogHost& Win32DialogHost() {
  static Win32DialogHostImpl host;
  return host;
}

}  // namespace platform
