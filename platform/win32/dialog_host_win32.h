// The Win32 dialog host: a real dialog procedure over the executable's resource
// templates, and MessageBoxA for the boxes. The Windows launcher installs it; this header
// names no Windows type, so the launcher needs no windows.h.
#pragma once

#include "platform/dialog_host.h"

namespace platform {

DialogHost& Win32DialogHost();

}  // namespace platform
