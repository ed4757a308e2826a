// The window functions that carry the system's CP932 texts to the screen. On the NT
// family, when the system has code page 932, a text goes to the wide-character function
// in UTF-16, so that a system whose own code page is another one shows it as written; on
// Windows 9x, or without code page 932, it goes to the code-page function unchanged.
// A dialog that is to show such texts is created the same way (its windows must be
// Unicode windows, or the system would turn the UTF-16 back into its own code page).
#pragma once

#include "platform/win32/windows_api.h"

namespace platform {

// Whether the texts take the wide-character path now: the platform id of the installed
// system services (so a test can stand in for Windows 9x) and the system's code pages.
bool WindowTextsAreWide();

// DialogBoxParamW or DialogBoxParamA over the template `name` (ASCII) of `instance`.
INT_PTR RunDialogTemplate(HINSTANCE instance, const char* name, DLGPROC procedure);

// Null texts are shown as empty ones.
void SetWindowTextCp932(HWND window, const char* text);
void SetDlgItemTextCp932(HWND dialog, int id, const char* text);
// CB_INSERTSTRING at `index`; the list's answer.
LRESULT InsertListStringCp932(HWND dialog, int id, int index, const char* text);
int MessageBoxCp932(HWND owner, const char* text, const char* caption, UINT style);

}  // namespace platform
