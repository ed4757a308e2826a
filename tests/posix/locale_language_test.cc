// The system default language on Linux: which locale setting counts, and which locales
// are Japanese.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/locale_language.h"

namespace {

using platform::LanguageIdForLocale;
using platform::LocaleNameFrom;

// Two tables drive two functions from text to answer. LocaleNameFrom takes the contents of two
// settings files and three environment values, not paths or live variables, so the machine's own
// locale cannot change a result. LanguageIdForLocale then sorts a name into Japanese, 1041, or
// everything else, 1033.
TEST(LocaleNameTest, SystemFilesComeBeforeTheEnvironment) {
  struct Case {
    const char* what;
    const char* locale_conf;
    const char* default_locale;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* name;
  };
  // Columns follow the argument order of the call below. Two rules meet in the file rows: between
  // keys rank decides, so LC_MESSAGES=C beats a later LANG=ja_JP, while for one key the later line
  // wins, so en_US then ja_JP gives ja_JP.
  const Case cases[] = {
      {"locale.conf first", "LANG=ja_JP.UTF-8\n", "LANG=en_US.UTF-8\n", "de_DE", nullptr, nullptr,
       "ja_JP.UTF-8"},
      {"default/locale when locale.conf names none", "", "LANG=ja_JP.UTF-8\n", "en_US", nullptr,
       nullptr, "ja_JP.UTF-8"},
      {"LC_MESSAGES before LANG", "LANG=en_US.UTF-8\nLC_MESSAGES=ja_JP.UTF-8\n", "", nullptr,
       nullptr, nullptr, "ja_JP.UTF-8"},
      {"LC_MESSAGES before LANG, either order", "LC_MESSAGES=C\nLANG=ja_JP\n", "", nullptr, nullptr,
       nullptr, "C"},
      {"other keys name no locale", "LC_CTYPE=ja_JP.UTF-8\n", "LANG=en_GB.UTF-8\n", nullptr,
       nullptr, nullptr, "en_GB.UTF-8"},
      {"double quotes", "LANG=\"ja_JP.UTF-8\"\n", "", nullptr, nullptr, nullptr, "ja_JP.UTF-8"},
      {"single quotes", "LANG='ja_JP.eucJP'\n", "", nullptr, nullptr, nullptr, "ja_JP.eucJP"},
      {"comments, indentation and CRLF", "# LANG=en_US\n  LANG=ja_JP.UTF-8\r\n", "", nullptr,
       nullptr, nullptr, "ja_JP.UTF-8"},
      {"the last assignment wins", "LANG=en_US\nLANG=ja_JP\n", "", nullptr, nullptr, nullptr,
       "ja_JP"},
      {"a longer key is another key", "LANGUAGE=ja_JP\n", "", nullptr, nullptr, "en_US.UTF-8",
       "en_US.UTF-8"},
      // Only a machine whose files name nothing (a bare container) asks the environment.
      {"LC_ALL first", "", "", "ja_JP.UTF-8", "en_US", "en_US", "ja_JP.UTF-8"},
      {"then LC_MESSAGES", "", "", nullptr, "ja_JP.UTF-8", "en_US", "ja_JP.UTF-8"},
      {"empty values are skipped", "", "", "", "", "ja_JP", "ja_JP"},
      {"nothing anywhere", "", "", nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleNameFrom(c.locale_conf, c.default_locale, c.lc_all, c.lc_messages, c.lang),
              c.name)
        << c.what;
  }
}

TEST(LocaleNameTest, OnlyJapaneseLocalesGiveJapanese) {
  struct Case {
    const char* name;
    uint16_t lang;
  };
  // The language part must be exactly "ja", closed by the end of the name, '_', '.' or '@'.
  // "jam_JM" guards against a bare two-letter prefix test, "JA_JP" against ignoring case, and
  // "en_JP" against looking at the territory.
  const Case cases[] = {
      {"ja", 1041},          {"ja_JP", 1041},       {"ja_JP.UTF-8", 1041}, {"ja_JP.eucJP", 1041},
      {"ja_JP@mod", 1041},   {"ja.SJIS", 1041},     {"ja@x", 1041},        {"en_US.UTF-8", 1033},
      {"C", 1033},           {"C.UTF-8", 1033},     {"POSIX", 1033},       {"", 1033},
      {"ko_KR.UTF-8", 1033}, {"zh_CN.UTF-8", 1033}, {"zh_TW", 1033},       {"jam_JM", 1033},
      {"JA_JP", 1033},       {"en_JP", 1033},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageIdForLocale(c.name), c.lang) << c.name;
}

}  // namespace
