#include "app/run_mode.h"

#include <cstring>

namespace app {

bool AutoMode = false;

namespace {

// Skips the program's own name at the start of a Windows command line: a quoted name runs
// to its closing quote (included) or to the end; an unquoted one to the first character
// whose code is 0x20 or lower.
const char* SkipProgramName(const char* p) {
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') ++p;
    if (*p == '"') ++p;
    return p;
  }
  while (static_cast<unsigned char>(*p) > 0x20) ++p;
  return p;
}

}  // namespace

bool UnattendedCommandLine(const char* command_line) {
  if (command_line == nullptr) return false;
  const char* p = SkipProgramName(command_line);
  while (*p != '\0' && static_cast<unsigned char>(*p) <= 0x20) ++p;
  // The argument text is compared whole: a trailing blank or a further argument makes the
  // run interactive.
  return std::strcmp(p, "/au") == 0;
}

void ParseRunMode(const char* command_line) { AutoMode = UnattendedCommandLine(command_line); }

}  // namespace app
