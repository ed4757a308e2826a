// The message tables and the fixed texts.
//
// This file is written in UTF-8 so that the texts can be read and reviewed here. The build
// compiles a copy in which every string literal holds the CP932 (Shift-JIS) bytes that the
// window system's code-page interfaces are handed (cmake/cp932_literals.py); the texts test
// pins those bytes.
#include "common/texts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/system.h"

namespace common {

const char* const JapaneseMessages[kMessageSlots] = {
    /*  0 */ "ファームウェア書き換え開始",
    /*  1 */ "ファームウェアをアップデートしています...",
    /*  2 */ "アップデートが完了しました。",
    /*  3 */ "ファームウェア書き換えエラー",
    /*  4 */ "アップデートが完了しました。ＰＣを再起動します。",
    /*  5 */ "ファイルが正しくありません。",
    /*  6 */
    "バージョンを確認して下さい。「アップデート開始」ボタンでファームウェア変更を始めます。",
    /*  7 */ "このプログラムに対応したDVDドライブが見つかりません。",
    /*  8 */ "ドライブを選択して下さい。",
    /*  9 */ "古いバージョンに戻します。よろしいですか？",
    /* 10 */ "ファームウェアファイルの選択",
    /* 11 */ "PCを再起動します。よろしいですか？",
    /* 12 */ "書き換えを実行します。よろしいですか？\nファームウェア書き換えドライブ数 : %d",
    /* 13 */ "%d / %d",
    /* 14 */
    "制限ユーザーでログインしています。\n\nこのプログラムは管理ユーザーでログインして\n実行してくだ"
    "さい。",
    /* 15 */ "DVDドライブのファームウェアは書き換え不要です。",
    /* 16 */
    "このプログラムの誤った使用はシステムに重大な被害を起こすことがあります。\t\t\n\n"
    "下記の注意事項に従って実行してください。\t\t\n\n"
    "[注意事項]\n\n"
    "・プログラム実行中にはシステムをスタンバイや休止状態にしたり\n"
    "　電源を切る動作を行わないでください。\t\t\n\n"
    "・プログラム実行中はスクリーンセーバーを無効にしてください。\t\t\n\n"
    "・このプログラムを実行する前にすべてのアプリケーションを終了してください。\n\n"
    "　実行しますか？",
    /* 17 */ "対象ドライブが複数台あるため、自動アップデートできません。",
    /* 18 */ "ドライブにメディアが入っています。取り出してもよろしいですか。",
};

const char* const EnglishMessages[kMessageSlots] = {
    /*  0 */ "Start Flashing",
    /*  1 */ "Flashing...",
    /*  2 */ "Flashing Completed",
    /*  3 */ "Update Failed",
    /*  4 */ "Update Successful. Please turn off your PC.",
    /*  5 */ "Incorrect file",
    /*  6 */ "Do you want to change the firmware?",
    /*  7 */ "Target DVD Drive is not found correctly for this Program.",
    /*  8 */ "Please selsct drive.",
    /*  9 */ "This drive's firmware will revert to previous version. Do you want to GO?",
    /* 10 */ "Select Firmware file.",
    /* 11 */ "PC will have powerdown. Are you sure?",
    /* 12 */ "The firmware will flash. Are you sure?\nDrive count : %d",
    /* 13 */ "%d of %d",
    /* 14 */ "administrative privileges are needed",
    /* 15 */ "This drive's firmware is same as this version.",
    /* 16 */
    "Wrong use of this program can seriously damage your system.\n\n"
    "Please follow the cautions below.\n\n"
    "[Cautions]\n\n"
    "- While the program runs, do not put the system into standby or\n"
    "  hibernation and do not switch it off.\n\n"
    "- Switch the screen saver off while the program runs.\n\n"
    "- Close all other applications before you run this program.\n\n"
    "  Do you want to go on?",
    /* 17 */ "Several target drives were found, so an automatic update is not possible.",
    /* 18 */ "A medium is in the drive. May it be ejected?",
};
// The English table until SelectMessageTable has run, so that a slot read too early is
// still a valid text.
const char* const* MessageTable = EnglishMessages;

const char* const kCaptionUpdater = "ファームウェア アップデータ";
const char* const kCaptionUpdateDone = "アップデート完了";
const char* const kPercentageFormat = "ファームウェアをアップデートしています...　　 %d ％　完了";
const char* const kNotAvailableVersion = "N/A ";

const char* const kJapanesePowerSupplyNeeded =
    "バッテリーの残量が少なくなっています（残り %d %%、書き換えには %d %% 以上が必要です）。\n\n"
    "ファームウェアの書き換え中に電源が切れると、ドライブが使えなくなります。\n"
    "電源アダプターを接続してから、もう一度実行してください。";
const char* const kEnglishPowerSupplyNeeded =
    "The battery is almost empty (%d %% left; a flash needs at least %d %%).\n\n"
    "If the power fails while the firmware is written, the drive can no longer be used.\n"
    "Please connect the power supply and try again.";

std::string PowerSupplyNeededText(int percent, int threshold) {
  const char* format =
      MessageTable == JapaneseMessages ? kJapanesePowerSupplyNeeded : kEnglishPowerSupplyNeeded;
  // The format's own bytes and two integers: its length and 32 bytes more hold any result,
  // and snprintf never writes past the buffer.
  std::string text(std::strlen(format) + 32, '\0');
  const int length = std::snprintf(text.data(), text.size(), format, percent, threshold);
  text.resize(length > 0 ? std::min(static_cast<size_t>(length), text.size() - 1) : 0);
  return text;
}

const char* const kJapaneseUpdateDoneNoRestart =
    "アップデートが完了しました。\n次にＰＣを再起動すると、新しいファームウェアで動作します。";
const char* const kEnglishUpdateDoneNoRestart =
    "Update Successful.\nThe drive runs its new firmware after the next restart of your PC.";

const char* UpdateDoneNoRestartText() {
  return MessageTable == JapaneseMessages ? kJapaneseUpdateDoneNoRestart
                                          : kEnglishUpdateDoneNoRestart;
}

int SelectMessageTable() {
  // The system's default language decides, not the user's own settings.
  if (platform::System().SystemDefaultLangId() == platform::kLangJapanese) {
    MessageTable = JapaneseMessages;
    return 1;
  }
  MessageTable = EnglishMessages;
  return 0;
}

const char* Message(int slot) {
  if (slot < 0 || slot >= kMessageSlots) return nullptr;
  return MessageTable[slot];
}

}  // namespace common
