// Every user-visible text, as CP932 byte strings.
#pragma once

#include <string>

namespace common {

constexpr int kMessageSlots = 19;

// The active message table: slot n, or null for a slot without text.
extern const char* const* MessageTable;

// The two tables, for tests and for hosts that show both.
extern const char* const JapaneseMessages[kMessageSlots];
extern const char* const EnglishMessages[kMessageSlots];

// Makes the Japanese table active and returns 1 when the system default language is 1041,
// else makes the English one active and returns 0.
int SelectMessageTable();

// Slot n of the active table, or null (also for n outside 0..18).
const char* Message(int slot);

// Fixed texts, the same in both languages.
extern const char* const kCaptionUpdater;     // "ファームウェア アップデータ"
extern const char* const kCaptionUpdateDone;  // "アップデート完了"
extern const char* const
    kPercentageFormat;  // "ファームウェアをアップデートしています...　　 %d ％　完了"
extern const char* const kNotAvailableVersion;  // "N/A "

// Texts of our own, beyond the message table, in both languages.
// The box that refuses a flash on a nearly empty battery: "connect the power supply". A
// printf format with the charge left, then the charge a flash needs, both in percent.
extern const char* const kJapanesePowerSupplyNeeded;
extern const char* const kEnglishPowerSupplyNeeded;
// The box in the active table's language, with the two figures in place.
std::string PowerSupplyNeededText(int percent, int threshold);

// The success box when no restart follows: the drive runs the new firmware after the next
// restart, whenever the user makes it (message 4 promises a restart that is not asked for).
extern const char* const kJapaneseUpdateDoneNoRestart;
extern const char* const kEnglishUpdateDoneNoRestart;
// The one of the active table's language.
const char* UpdateDoneNoRestartText();

}  // namespace common
