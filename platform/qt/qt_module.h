// The Qt dialog host as a module of its own (odflash-qt.so), so that a run that never
// shows the Qt dialog never loads Qt. The program opens the module only when the dialog
// is chosen and finds these two entry points by name; the module is built in the same
// build as the program that carries it, so the host object crosses between them as it is.
#pragma once

#include "platform/dialog_host.h"

extern "C" {

// NewQtDialogHost: creates the application object on the calling thread; `argc`/`argv`
// must outlive the host. The caller owns the host.
platform::DialogHost* odflash_qt_new_dialog_host(int* argc, char** argv);

// Opens Qt's platform once and closes it: 1 when it opens. Qt ends the process when it
// cannot, so this runs in a child process of its own.
int odflash_qt_platform_opens(void);
}

namespace platform {

using QtNewDialogHostEntry = DialogHost* (*)(int*, char**);
using QtPlatformOpensEntry = int (*)();
inline constexpr char kQtNewDialogHostEntry[] = "odflash_qt_new_dialog_host";
inline constexpr char kQtPlatformOpensEntry[] = "odflash_qt_platform_opens";

}  // namespace platform
