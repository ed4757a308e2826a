// What the terminal and the locale around the program allow: whether Japanese can be
// drawn, and whether another output lands on the same screen.
#pragma once

#include <string>

namespace platform {

// The one rule for the script: Japanese is drawn when the locale's character set
// (`codeset`, as nl_langinfo names it) is UTF-8 and the terminal (`term`, TERM's value)
// is not the Linux text console, whose font has no Japanese.
bool DrawsJapanese(const std::string& codeset, const std::string& term);

// The character set of this process's locale (LC_ALL, LC_CTYPE, LANG): the system's name
// for it, or the one the locale's name gives when the system does not have that locale.
std::string LocaleCodeset();

// True when `fd` writes to the same terminal or file as the screen `screen_fd`, so that
// lines written there would land inside the dialog drawn in place.
bool SameScreen(int fd, int screen_fd);

}  // namespace platform
