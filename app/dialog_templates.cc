// The two main dialog templates as data. This file is compiled with CP932 as its execution
// character set, so the Japanese literals below are the Shift-JIS bytes the window system
// is handed. The Win32 resource script holds the same values; hosts without resources lay
// the dialog out from these.
#include "app/dialog_templates.h"

#include <cstdint>

#include "common/controls.h"

namespace app {
namespace {

using platform::ControlKind;
// The tables below name every control by its id.
using namespace common;
using platform::DialogControl;
using platform::DialogTemplate;

// Window style bits with the values the Windows interfaces give them. They are data here,
// read by hosts and tests; no host outside Win32 acts on more than WS_VISIBLE.
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_VSCROLL = 0x00200000;
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;
constexpr uint32_t CBS_DROPDOWNLIST = 0x0003;
constexpr uint32_t CBS_SORT = 0x0100;
constexpr uint32_t ES_MULTILINE = 0x0004;
constexpr uint32_t ES_READONLY = 0x0800;
constexpr uint32_t ES_WANTRETURN = 0x1000;
constexpr uint32_t SS_LEFT = 0x0000;
constexpr uint32_t SS_CENTER = 0x0001;
constexpr uint32_t BS_PUSHBUTTON = 0x0000;

// Every control is a child; the resource compiler adds WS_VISIBLE unless told otherwise.
constexpr uint32_t kShown = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kHidden = WS_CHILD;

constexpr uint32_t kCombo = CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP;
constexpr uint32_t kButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr uint32_t kLabel = SS_LEFT | WS_GROUP;
constexpr uint32_t kCentred = SS_CENTER | WS_GROUP;
constexpr uint32_t kProgress = WS_BORDER;
constexpr uint32_t kEditEnglish = ES_MULTILINE | ES_READONLY | WS_BORDER;
constexpr uint32_t kEditJapanese = kEditEnglish | ES_WANTRETURN;

constexpr ControlKind kComboBox = ControlKind::ComboBox;
constexpr ControlKind kPushButton = ControlKind::PushButton;
constexpr ControlKind kStatic = ControlKind::StaticText;
constexpr ControlKind kEdit = ControlKind::Edit;
constexpr ControlKind kProgressBar = ControlKind::ProgressBar;

const DialogControl kJapaneseControls[] = {
    {IDC_DRIVE_LIST, kComboBox, nullptr, 72, 12, 160, 36, true, kShown | kCombo},
    {IDC_FLASH, kPushButton, "アップデート開始", 27, 65, 85, 19, false, kHidden | kButton},
    {IDC_DRIVE_LABEL, kStatic, "検出されたドライブ", 6, 13, 60, 12, true, kShown | kLabel},
    {IDC_CURRENT_LABEL, kStatic, "現在のバージョン:", 10, 42, 53, 8, true, kShown | kLabel},
    {IDC_STATUS, kEdit, "", 16, 111, 211, 22, true, kShown | kEditJapanese},
    {IDC_STATUS_LABEL, kStatic, "ステータス:", 15, 93, 38, 11, true, kShown | kLabel},
    {IDC_CURRENT_VERSION, kStatic, "N/A", 73, 41, 29, 11, true, kShown | kLabel},
    {IDC_UPDATE_LABEL, kStatic, "更新後バージョン:", 116, 41, 53, 8, true, kShown | kLabel},
    {IDC_UPDATE_VERSION, kStatic, "N/A", 181, 41, 23, 10, true, kShown | kLabel},
    {IDCANCEL, kPushButton, "終了", 123, 65, 81, 19, true, kShown | kButton},
    {IDC_PROGRESS, kProgressBar, nullptr, 7, 139, 228, 15, true, kShown | kProgress},
    {IDC_COUNTER, kStatic, "0 / 0", 61, 93, 30, 12, true, kShown | kCentred},
    {IDOK, kPushButton, "再起動", 125, 89, 79, 19, false, kHidden | kButton},
};

const DialogControl kEnglishControls[] = {
    {IDC_DRIVE_LIST, kComboBox, nullptr, 56, 12, 179, 36, true, kShown | kCombo},
    {IDC_FLASH, kPushButton, "Flash", 135, 96, 37, 19, false, kHidden | kButton},
    {IDC_DRIVE_LABEL, kStatic, "Drive Select:", 11, 13, 38, 8, true, kShown | kLabel},
    {IDC_CURRENT_LABEL, kStatic, "Current Version:", 11, 31, 62, 8, true, kShown | kLabel},
    {IDC_STATUS, kEdit, "", 6, 80, 109, 40, true, kShown | kEditEnglish},
    {IDC_STATUS_LABEL, kStatic, "Status:", 6, 64, 41, 11, true, kShown | kLabel},
    {IDC_CURRENT_VERSION, kStatic, "N/A", 77, 31, 35, 12, true, kShown | kLabel},
    {IDC_UPDATE_LABEL, kStatic, "Update Version:", 11, 47, 62, 8, true, kShown | kLabel},
    {IDC_UPDATE_VERSION, kStatic, "N/A", 77, 47, 35, 12, true, kShown | kLabel},
    {IDCANCEL, kPushButton, "Cancel", 191, 96, 37, 19, true, kShown | kButton},
    {IDC_PROGRESS, kProgressBar, nullptr, 4, 128, 231, 14, true, kShown | kProgress},
    {IDC_COUNTER, kStatic, "0 of 0", 62, 65, 44, 8, true, kShown | kCentred},
    {IDOK, kPushButton, "Power Off", 191, 68, 37, 19, false, kHidden | kButton},
};

const DialogTemplate kJapanese = {
    "MAINDIALOG",
    1041,
    "ファームウェア　アップデータ",  // an ideographic space between the words
    "ＭＳ Ｐゴシック",
    9,
    243,
    163,
    kJapaneseControls,
    static_cast<int>(sizeof kJapaneseControls / sizeof kJapaneseControls[0]),
};

const DialogTemplate kEnglish = {
    "MAINDIALOGE",
    1033,
    "Firmware Updater",
    // The system's dialog font; hosts other than Win32 take a sans face of their own.
    "MS Shell Dlg",
    9,
    243,
    152,
    kEnglishControls,
    static_cast<int>(sizeof kEnglishControls / sizeof kEnglishControls[0]),
};

static_assert(sizeof kJapaneseControls / sizeof kJapaneseControls[0] == 13);
static_assert(sizeof kEnglishControls / sizeof kEnglishControls[0] == 13);

}  // namespace

const DialogTemplate& MainDialogTemplate(bool japanese) { return japanese ? kJapanese : kEnglish; }

}  // namespace app
