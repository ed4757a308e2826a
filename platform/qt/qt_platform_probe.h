// Whether Qt can open its platform (the display the environment names), asked before the
// Qt front end is created: Qt ends the whole process when it cannot, and the launcher would
// rather say so and run the terminal front end.
#pragma once

#include <string>

namespace platform {

// Opens Qt's platform once in a child process, which then ends; the parent waits for it at
// most a few seconds. True when the child opened it; false with `why` (one sentence naming
// the display) when it could not, or did not finish in time. Call it before the program
// has started any thread.
bool QtPlatformOpens(std::string* why);

}  // namespace platform
