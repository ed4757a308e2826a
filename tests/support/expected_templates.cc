/*
 * Holds the two expected dialogs as constant tables and compares a given template with one of
 * them. ExpectTemplateAsExpected picks the table by language, checks the dialog's own fields, then
 * the number of controls, then the controls pair by pair in table order. ComparedFields turns each
 * record into a tuple of values, and ExpectSameFields walks two such tuples beside a list of
 * names, so a failure says which field differs.
 */
#include "tests/support/expected_templates.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

namespace test_support {
namespace {

using platform::ControlKind;
using platform::DialogControl;
using platform::DialogTemplate;

// The window style bits with the values the Windows interfaces give them.
constexpr uint32_t kChild = 0x40000000;           // WS_CHILD
constexpr uint32_t kVisible = 0x10000000;         // WS_VISIBLE
constexpr uint32_t kBorder = 0x00800000;          // WS_BORDER
constexpr uint32_t kVerticalScroll = 0x00200000;  // WS_VSCROLL
constexpr uint32_t kGroup = 0x00020000;           // WS_GROUP
constexpr uint32_t kTabStop = 0x00010000;         // WS_TABSTOP
// The low 16 bits of a style mean something different for each kind of control, so the values from
// here on go only with the kind their prefix names.
constexpr uint32_t kDropDownList = 0x0003;        // CBS_DROPDOWNLIST
constexpr uint32_t kSort = 0x0100;                // CBS_SORT
constexpr uint32_t kMultiLine = 0x0004;           // ES_MULTILINE
constexpr uint32_t kReadOnly = 0x0800;            // ES_READONLY
constexpr uint32_t kWantReturn = 0x1000;          // ES_WANTRETURN
constexpr uint32_t kLeft = 0x0000;                // SS_LEFT
constexpr uint32_t kCentre = 0x0001;              // SS_CENTER
constexpr uint32_t kPushButton = 0x0000;          // BS_PUSHBUTTON

// A hidden control differs from a shown one by WS_VISIBLE alone: 0x40000000 against 0x50000000.
constexpr uint32_t kShown = kChild | kVisible;
constexpr uint32_t kHidden = kChild;
constexpr uint32_t kList = kDropDownList | kSort | kVerticalScroll | kTabStop;
constexpr uint32_t kButton = kPushButton | kTabStop;
// SS_LEFT is 0, so this is just WS_GROUP, 0x00020000, and a left-aligned label shows no alignment
// bit.
constexpr uint32_t kLabel = kLeft | kGroup;
constexpr uint32_t kCentred = kCentre | kGroup;
constexpr uint32_t kStatusEnglish = kMultiLine | kReadOnly | kBorder;
constexpr uint32_t kStatusJapanese = kStatusEnglish | kWantReturn;

constexpr ControlKind kCombo = ControlKind::ComboBox;
constexpr ControlKind kPush = ControlKind::PushButton;
constexpr ControlKind kStatic = ControlKind::StaticText;
constexpr ControlKind kEdit = ControlKind::Edit;
constexpr ControlKind kBar = ControlKind::ProgressBar;

// Rows are matched by position, so their order is part of what is expected. In each row the
// visible flag and the WS_VISIBLE bit in the style have to agree. A \x escape takes in every hex
// digit after it: text that starts with 0 to 9 or a to f must be split off into a literal of its
// own.
const DialogControl kJapaneseControls[] = {
    {1009, kCombo, nullptr, 72, 12, 160, 36, true, kShown | kList},
    // アップデート開始
    {1011, kPush, "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x8a\x4a\x8e\x6e", 27, 65, 85,
     19, false, kHidden | kButton},
    // 検出されたドライブ
    {1001, kStatic, "\x8c\x9f\x8f\x6f\x82\xb3\x82\xea\x82\xbd\x83\x68\x83\x89\x83\x43\x83\x75", 6,
     13, 60, 12, true, kShown | kLabel},
    // 現在のバージョン:
    {1002, kStatic, "\x8c\xbb\x8d\xdd\x82\xcc\x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93:", 10, 42, 53,
     8, true, kShown | kLabel},
    {1007, kEdit, "", 16, 111, 211, 22, true, kShown | kStatusJapanese},
    // ステータス:
    {1005, kStatic, "\x83\x58\x83\x65\x81\x5b\x83\x5e\x83\x58:", 15, 93, 38, 11, true,
     kShown | kLabel},
    {1006, kStatic, "N/A", 73, 41, 29, 11, true, kShown | kLabel},
    // 更新後バージョン:
    {1003, kStatic, "\x8d\x58\x90\x56\x8c\xe3\x83\x6f\x81\x5b\x83\x57\x83\x87\x83\x93:", 116, 41,
     53, 8, true, kShown | kLabel},
    {1008, kStatic, "N/A", 181, 41, 23, 10, true, kShown | kLabel},
    // 終了
    {2, kPush, "\x8f\x49\x97\xb9", 123, 65, 81, 19, true, kShown | kButton},
    {1010, kBar, nullptr, 7, 139, 228, 15, true, kShown | kBorder},
    {1012, kStatic, "0 / 0", 61, 93, 30, 12, true, kShown | kCentred},
    // 再起動
    {1, kPush, "\x8d\xc4\x8b\x4e\x93\xae", 125, 89, 79, 19, false, kHidden | kButton},
};

// The same 13 ids in the same order as the Japanese table, with other places and sizes; the status
// box here lacks ES_WANTRETURN. Ids 1 and 2 are the values of IDOK and IDCANCEL in Windows.
const DialogControl kEnglishControls[] = {
    {1009, kCombo, nullptr, 56, 12, 179, 36, true, kShown | kList},
    {1011, kPush, "Flash", 135, 96, 37, 19, false, kHidden | kButton},
    {1001, kStatic, "Drive Select:", 11, 13, 38, 8, true, kShown | kLabel},
    {1002, kStatic, "Current Version:", 11, 31, 62, 8, true, kShown | kLabel},
    {1007, kEdit, "", 6, 80, 109, 40, true, kShown | kStatusEnglish},
    {1005, kStatic, "Status:", 6, 64, 41, 11, true, kShown | kLabel},
    {1006, kStatic, "N/A", 77, 31, 35, 12, true, kShown | kLabel},
    {1003, kStatic, "Update Version:", 11, 47, 62, 8, true, kShown | kLabel},
    {1008, kStatic, "N/A", 77, 47, 35, 12, true, kShown | kLabel},
    {2, kPush, "Cancel", 191, 96, 37, 19, true, kShown | kButton},
    {1010, kBar, nullptr, 4, 128, 231, 14, true, kShown | kBorder},
    {1012, kStatic, "0 of 0", 62, 65, 44, 8, true, kShown | kCentred},
    {1, kPush, "Power Off", 191, 68, 37, 19, false, kHidden | kButton},
};

// 1041 is the Windows language id for Japanese (0x0411), and 1033 below is US English (0x0409).
// The closing 13 is the row count, written by hand: a larger number would send the comparison past
// the table's end, a smaller one would leave rows out.
const DialogTemplate kJapanese = {
    "MAINDIALOG",
    1041,
    // ファームウェア　アップデータ, with an ideographic space between the words
    "\x83\x74\x83\x40\x81\x5b\x83\x80\x83\x45\x83\x46\x83\x41\x81\x40\x83\x41\x83\x62\x83\x76"
    "\x83\x66\x81\x5b\x83\x5e",
    // ＭＳ Ｐゴシック
    "\x82\x6c\x82\x72 \x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e",
    9,
    243,
    163,
    kJapaneseControls,
    13,
};

const DialogTemplate kEnglish = {
    "MAINDIALOGE", 1033, "Firmware Updater", "MS Shell Dlg", 9, 243, 152, kEnglishControls, 13,
};

const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::ComboBox: return "combo box";
    case ControlKind::PushButton: return "push button";
    case ControlKind::StaticText: return "static text";
    case ControlKind::Edit: return "edit";
    case ControlKind::ProgressBar: return "progress bar";
  }
  return "?";
}

std::string Text(const char* text) { return text ? text : ""; }

// The fields of a template and of a control as they are compared, with their names: texts
// as strings, since a control without text and one with an empty text read the same from a
// resource, and a control's kind by its name. A control's style is compared apart, in hex.
auto ComparedFields(const DialogTemplate& t) {
  return std::make_tuple(t.language, Text(t.title), Text(t.font_face), t.point_size, t.width,
                         t.height);
}
// In the order of the tuple above. The static_assert in ExpectSameFields checks only the count, so
// two swapped names would compile and mislabel failures.
constexpr const char* kTemplateFieldNames[] = {"language",   "title", "font face",
                                               "point size", "width", "height"};

auto ComparedFields(const DialogControl& c) {
  // Texts go in as std::string so that == compares their characters; a const char* would compare
  // addresses.
  return std::make_tuple(c.id, std::string(KindName(c.kind)), Text(c.text), c.x, c.y, c.width,
                         c.height, c.visible);
}
constexpr const char* kControlFieldNames[] = {"id", "kind",  "text",   "x",
                                              "y",  "width", "height", "visible"};

// Expands to one comparison per index, from left to right. EXPECT_EQ is a statement and can't
// stand in a fold expression, so each is wrapped in a lambda called on the spot; being EXPECT and
// not ASSERT, one difference doesn't hide the next.
template <class Fields, size_t... I>
void ExpectEachField(const Fields& got, const Fields& want, const char* const* names,
                     std::index_sequence<I...>) {
  ([&] { EXPECT_EQ(std::get<I>(got), std::get<I>(want)) << names[I]; }(), ...);
}

// Compares `got` with `want` field by field, naming each field that differs.
template <class Record, size_t N>
void ExpectSameFields(const Record& got, const Record& want, const char* const (&names)[N]) {
  const auto got_fields = ComparedFields(got);
  static_assert(std::tuple_size_v<decltype(got_fields)> == N, "a name for every field");
  ExpectEachField(got_fields, ComparedFields(want), names, std::make_index_sequence<N>{});
}

}  // namespace

// DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | DS_SETFONT | WS_POPUP | WS_CAPTION |
// WS_SYSMENU.
const uint32_t kExpectedDialogStyle =
    0x0080 | 0x0800 | 0x0200 | 0x0040 | 0x80000000u | 0x00C00000 | 0x00080000;

const DialogTemplate& ExpectedMainDialog(bool japanese) { return japanese ? kJapanese : kEnglish; }

void ExpectTemplateAsExpected(const DialogTemplate& got, bool japanese) {
  const DialogTemplate& want = ExpectedMainDialog(japanese);
  SCOPED_TRACE(want.resource_name);
  EXPECT_STREQ(got.resource_name, want.resource_name);
  ExpectSameFields(got, want, kTemplateFieldNames);
  // The loop indexes both tables by the same count, so a mismatch returns from here; the caller
  // carries on.
  ASSERT_EQ(got.control_count, want.control_count);
  for (int i = 0; i < want.control_count; ++i) {
    const DialogControl& g = got.controls[i];
    const DialogControl& w = want.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + ", id " + std::to_string(w.id));
    ExpectSameFields(g, w, kControlFieldNames);
    // EXPECT_EQ prints decimal, so the message repeats both in hex: a button hidden by mistake
    // reads 40010000 vs 50010000.
    EXPECT_EQ(g.style, w.style) << std::hex << g.style << " vs " << w.style;
  }
}

}  // namespace test_support
