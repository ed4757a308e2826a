// The Win32 dialog host: a real dialog procedure over the executable's resource
// templates, and MessageBox for the boxes, each text through the window functions of
// platform/win32/window_texts_win32.h. The Windows launcher installs it; this header
// names no Windows type, so the launcher needs no windows.h.
#pragma once

#include "platform/dialog_host.h"

namespace platform {

DialogHost& Win32DialogHost();

}  // namespace platform
