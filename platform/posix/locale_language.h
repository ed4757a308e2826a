// The system's default language on Linux: the system locale, not the user's.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The locale name the system is configured with: LC_MESSAGES, else LANG, of
// /etc/locale.conf, else of /etc/default/locale; only where neither file names one (a bare
// container), the process's LC_ALL, LC_MESSAGES, LANG. "" when nothing names one.
std::string SystemLocaleName();

// The same search over given file contents and environment values; pure, for tests.
std::string LocaleNameFrom(const std::string& locale_conf, const std::string& default_locale,
                           const char* lc_all, const char* lc_messages, const char* lang);

// 1041 for a Japanese locale ("ja", "ja_JP", any encoding or modifier), else 1033.
uint16_t LanguageIdForLocale(const std::string& locale_name);

}  // namespace platform
