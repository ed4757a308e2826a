// The Qt dialog host, loaded from the module this program carries only once the Qt dialog
// has been chosen, after the display has been found to open.
#pragma once

#include <memory>
#include <string>

#include "platform/dialog_host.h"

namespace launcher {

// False in a build without Qt, which runs the terminal front end on a desktop too.
bool QtFrontEndCarried();

// The Qt host on the calling thread, or null with `error` (one sentence: the display cannot
// be opened, this build has no Qt, or Qt's libraries are missing) when the terminal front
// end must run instead. `argc`/`argv` are handed to Qt and must outlive the host. Call it
// before the program has started any thread.
std::unique_ptr<platform::DialogHost> OpenQtFrontEnd(int& argc, char** argv, std::string* error);

}  // namespace launcher
