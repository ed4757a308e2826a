// The CP932 text paths of the Win32 window functions (see the header).
#include "platform/system.h"

#include "platform/win32/text_encoding_win32.h"
#include "platform/win32/window_texts_win32.h"

#include <string>

namespace platform {
namespace {

using DialogBoxParamWFunction = INT_PTR(WINAPI*)(HINSTANCE, LPCWSTR, HWND, DLGPROC, LPARAM);
using SetWindowTextWFunction = BOOL(WINAPI*)(HWND, LPCWSTR);
using SetDlgItemTextWFunction = BOOL(WINAPI*)(HWND, int, LPCWSTR);
using SendDlgItemMessageWFunction = LRESULT(WINAPI*)(HWND, int, UINT, WPARAM, LPARAM);
using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// The wide-character functions are looked up, never imported: the program must load on
// Windows 9x, whose USER32 lacks some of them or has stubs that only fail, and only the
// NT path calls them. Null when the system has no such function (the caller then takes
// the code-page function).
template <typename Function>
Function WideFunction(const char* name) {
  if (!WindowTextsAreWide()) return nullptr;
  HMODULE user32 = GetModuleHandleA("user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

bool WindowTextsAreWide() {
  return System().PlatformId() == VER_PLATFORM_WIN32_NT && IsValidCodePage(932) != FALSE;
}

INT_PTR RunDialogTemplate(HINSTANCE instance, const char* name, DLGPROC procedure) {
  const auto run = name ? WideFunction<DialogBoxParamWFunction>("DialogBoxParamW") : nullptr;
  if (run) {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    return run(instance, wide_name.c_str(), nullptr, procedure, 0);
  }
  return DialogBoxParamA(instance, name, nullptr, procedure, 0);
}

void SetWindowTextCp932(HWND window, const char* text) {
  std::wstring wide;
  const auto set = WideFunction<SetWindowTextWFunction>("SetWindowTextW");
  if (set && Cp932ToUtf16(text, &wide)) {
    set(window, wide.c_str());
  } else {
    SetWindowTextA(window, OrEmpty(text));
  }
}

void SetDlgItemTextCp932(HWND dialog, int id, const char* text) {
  std::wstring wide;
  const auto set = WideFunction<SetDlgItemTextWFunction>("SetDlgItemTextW");
  if (set && Cp932ToUtf16(text, &wide)) {
    set(dialog, id, wide.c_str());
  } else {
    SetDlgItemTextA(dialog, id, OrEmpty(text));
  }
}

LRESULT InsertListStringCp932(HWND dialog, int id, int index, const char* text) {
  std::wstring wide;
  const auto send = WideFunction<SendDlgItemMessageWFunction>("SendDlgItemMessageW");
  if (send && Cp932ToUtf16(text, &wide)) {
    return send(dialog, id, CB_INSERTSTRING, static_cast<WPARAM>(index),
                reinterpret_cast<LPARAM>(wide.c_str()));
  }
  return SendDlgItemMessageA(dialog, id, CB_INSERTSTRING, static_cast<WPARAM>(index),
                             reinterpret_cast<LPARAM>(OrEmpty(text)));
}

int MessageBoxCp932(HWND owner, const char* text, const char* caption, UINT style) {
  std::wstring wide_text;
  std::wstring wide_caption;
  const auto box = WideFunction<MessageBoxWFunction>("MessageBoxW");
  if (box && Cp932ToUtf16(text, &wide_text) && Cp932ToUtf16(caption, &wide_caption)) {
    return box(owner, wide_text.c_str(), wide_caption.c_str(), style);
  }
  return MessageBoxA(owner, OrEmpty(text), OrEmpty(caption), style);
}

}  // namespace platform
