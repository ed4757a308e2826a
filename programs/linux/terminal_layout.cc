#include "programs/linux/terminal_layout.h"

#include <cstring>
#include <vector>

#include "app/dialog_templates.h"
#include "common/controls.h"
#include "common/texts.h"

namespace launcher {
namespace {

struct Equivalent {
  const char* japanese;  // CP932; may hold %d and %%
  const char* english;   // the same conversions, in the same order
};

// Every text pair the program can show, the Japanese one first.
std::vector<Equivalent> Equivalents() {
  std::vector<Equivalent> pairs = {
      {common::kCaptionUpdater, "Firmware Updater"},
      {common::kCaptionUpdateDone, "Update Completed"},
      {common::kPercentageFormat, "Flashing... %d %% done"},
      {common::kJapanesePowerSupplyNeeded, common::kEnglishPowerSupplyNeeded},
      {common::kJapaneseUpdateDoneNoRestart, common::kEnglishUpdateDoneNoRestart},
  };
  for (int slot = 0; slot < common::kMessageSlots; ++slot) {
    pairs.push_back({common::JapaneseMessages[slot], common::EnglishMessages[slot]});
  }
  const platform::DialogTemplate& japanese = app::MainDialogTemplate(true);
  const platform::DialogTemplate& english = app::MainDialogTemplate(false);
  pairs.push_back({japanese.title, english.title});
  for (int i = 0; i < japanese.control_count && i < english.control_count; ++i) {
    pairs.push_back({japanese.controls[i].text, english.controls[i].text});
  }
  return pairs;
}

// How much of `text` the `format` covers from its start, -1 when it does not: %d stands
// for a number (kept in `numbers`), %% for a percent sign.
long Covered(const char* format, const char* text, std::vector<std::string>* numbers) {
  const char* t = text;
  for (const char* f = format; *f != '\0'; ++f) {
    if (f[0] == '%' && f[1] == 'd') {
      const char* start = t;
      if (*t == '-') ++t;
      if (*t < '0' || *t > '9') return -1;
      while (*t >= '0' && *t <= '9') ++t;
      numbers->emplace_back(start, t);
      ++f;
      continue;
    }
    if (f[0] == '%' && f[1] == '%') ++f;
    if (*t != *f) return -1;
    ++t;
  }
  return t - text;
}

std::string Filled(const char* format, const std::vector<std::string>& numbers) {
  std::string out;
  size_t next = 0;
  for (const char* f = format; *f != '\0'; ++f) {
    if (f[0] == '%' && (f[1] == 'd' || f[1] == '%')) {
      out += f[1] == '%' ? "%" : next < numbers.size() ? numbers[next++] : "";
      ++f;
    } else {
      out += *f;
    }
  }
  return out;
}

}  // namespace

platform::TerminalLayout MainDialogTerminalLayout() {
  platform::TerminalLayout layout;
  layout.drive_label = common::IDC_DRIVE_LABEL;
  layout.drive_list = common::IDC_DRIVE_LIST;
  layout.current_label = common::IDC_CURRENT_LABEL;
  layout.current_version = common::IDC_CURRENT_VERSION;
  layout.update_label = common::IDC_UPDATE_LABEL;
  layout.update_version = common::IDC_UPDATE_VERSION;
  layout.status_label = common::IDC_STATUS_LABEL;
  layout.status = common::IDC_STATUS;
  layout.progress = common::IDC_PROGRESS;
  layout.counter = common::IDC_COUNTER;
  layout.keys[0] = {common::IDC_FLASH, 'f'};
  layout.keys[1] = {common::IDCANCEL, 'c'};
  layout.keys[2] = {common::IDOK, 'o'};
  return layout;
}

std::string AsciiWords(const char* cp932) {
  if (cp932 == nullptr || *cp932 == '\0') return "";
  static const std::vector<Equivalent> pairs = Equivalents();
  // The longest text that covers the start wins: a message and its hints after it are
  // the message's words and the hints as they are.
  const Equivalent* best = nullptr;
  long best_length = 0;
  std::vector<std::string> best_numbers;
  for (const Equivalent& pair : pairs) {
    if (pair.japanese == nullptr || pair.english == nullptr ||
        std::strcmp(pair.japanese, pair.english) == 0) {
      continue;
    }
    std::vector<std::string> numbers;
    const long length = Covered(pair.japanese, cp932, &numbers);
    if (length > best_length) {
      best = &pair;
      best_length = length;
      best_numbers = numbers;
    }
  }
  if (best == nullptr) return "";
  const char* rest = cp932 + best_length;
  const std::string rest_words = AsciiWords(rest);
  return Filled(best->english, best_numbers) + (rest_words.empty() ? rest : rest_words);
}

}  // namespace launcher
