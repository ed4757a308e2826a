#include "platform/terminal/terminal_environment.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace platform {
namespace {

std::string Lowered(const std::string& text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The locale's name as the environment gives it for the character type.
std::string LocaleName() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace

bool DrawsJapanese(const std::string& codeset, const std::string& term) {
  const std::string set = Lowered(codeset);
  return (set == "utf-8" || set == "utf8") && term != "linux";
}

std::string LocaleCodeset() {
  // Asked of a locale object of its own, so that the process's locale stays as it is.
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset;
  }
  // A locale the system was not given ("ja_JP.UTF-8" without its files): the terminal is
  // still set up for the character set that its name says.
  const std::string name = LocaleName();
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return "ANSI_X3.4-1968";
  return name.substr(dot + 1, name.find('@', dot) - dot - 1);
}

bool SameScreen(int fd, int screen_fd) {
  struct stat a {};
  struct stat b {};
  if (fstat(fd, &a) != 0 || fstat(screen_fd, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace platform
