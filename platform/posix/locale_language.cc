/*
 * Finds the system's locale name and reduces it to one of two language ids. Both configuration
 * files are read whole into strings and searched together with three environment values, so the
 * search itself touches neither disk nor environment. The first source that yields a non-empty
 * name wins. Nothing is kept between calls.
 */
#include "platform/posix/locale_language.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/system.h"

namespace platform {
namespace {

// A file that cannot be opened gives "", so it counts the same as one that assigns nothing.
std::string ReadWholeFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Finds KEY=value in a shell-style assignment file; quotes around the value are dropped.
std::string AssignedValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line, found;
  while (std::getline(lines, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // The "=" is part of the comparison, so the key LANG does not match a LANGUAGE= line; "export
    // LANG=..." does not match either.
    if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(start + key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    found = value;  // the last assignment wins, as in a shell
  }
  return found;
}

std::string FromFile(const std::string& text) {
  std::string value = AssignedValue(text, "LC_MESSAGES");
  // An empty LC_MESSAGES counts as unset and falls through to LANG.
  return value.empty() ? AssignedValue(text, "LANG") : value;
}

}  // namespace

std::string LocaleNameFrom(const std::string& locale_conf, const std::string& default_locale,
                           const char* lc_all, const char* lc_messages, const char* lang) {
  std::string name = FromFile(locale_conf);
  if (name.empty()) name = FromFile(default_locale);
  if (!name.empty()) return name;
  for (const char* value : {lc_all, lc_messages, lang}) {
    if (value && *value) return value;
  }
  return std::string();
}

std::string SystemLocaleName() {
  return LocaleNameFrom(ReadWholeFile("/etc/locale.conf"), ReadWholeFile("/etc/default/locale"),
                        std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

uint16_t LanguageIdForLocale(const std::string& name) {
  // language[_territory][.codeset][@modifier]
  const size_t end = name.find_first_of("_.@");
  // "ja_JP.UTF-8" is cut at index 2 to "ja"; without a separator `end` is npos and the whole name
  // is compared.
  const std::string language = name.substr(0, end);
  return language == "ja" ? kLangJapanese : kLangEnglishUs;
}

}  // namespace platform
