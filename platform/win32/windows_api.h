// The one way the Win32 back ends include the Windows API: lean, and without the min/max
// macros. Include the system's own platform/ headers before this one, so that their names
// (MB_OK, IDOK, ...) are declared before windows.h turns them into macros.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
