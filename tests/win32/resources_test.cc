// The resources linked into odflash.exe, read back from this test program, which links
// the same resource object: both dialog templates hold exactly the values of the
// template data that the other hosts lay out from, and the icon, the version block and
// the manifest are there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/dialog_templates.h"
#include "platform/dialog_host.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

struct ParsedControl {
  uint32_t style = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int id = 0;
  std::wstring class_name;  // or the ordinal as "#n"
  std::string text;         // CP932
};

struct ParsedDialog {
  uint32_t style = 0;
  int width = 0, height = 0;
  std::string title;      // CP932
  int point_size = 0;
  std::string font_face;  // CP932
  std::vector<ParsedControl> controls;
};

std::string ToCp932(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Reads a DLGTEMPLATE (the classic form) with its items. Every read is checked against
// the resource's size.
class TemplateReader {
 public:
  TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }

  uint16_t Word() {
    if (pos_ + 2 > size_) {
      ok_ = false;
      return 0;
    }
    uint16_t v;
    std::memcpy(&v, data_ + pos_, 2);
    pos_ += 2;
    return v;
  }
  uint32_t Dword() {
    const uint32_t low = Word();
    return low | (static_cast<uint32_t>(Word()) << 16);
  }
  std::wstring String() {
    std::wstring s;
    for (uint16_t c = Word(); ok_ && c != 0; c = Word()) s += static_cast<wchar_t>(c);
    return s;
  }
  // A name or an ordinal; an ordinal comes back as "#n".
  std::wstring NameOrOrdinal() {
    const uint16_t first = Word();
    if (first == 0) return std::wstring();
    if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
    std::wstring s(1, static_cast<wchar_t>(first));
    for (uint16_t c = Word(); ok_ && c != 0; c = Word()) s += static_cast<wchar_t>(c);
    return s;
  }
  void AlignDword() { pos_ = (pos_ + 3) & ~static_cast<size_t>(3); }
  void Skip(size_t n) { pos_ += n; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

bool LoadDialog(const char* name, WORD language, ParsedDialog* dialog) {
  HRSRC resource = FindResourceExA(nullptr, MAKEINTRESOURCEA(5) /* RT_DIALOG */, name, language);
  if (!resource) return false;
  HGLOBAL loaded = LoadResource(nullptr, resource);
  const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
  if (!data) return false;
  TemplateReader r(data, SizeofResource(nullptr, resource));
  dialog->style = r.Dword();
  r.Dword();  // extended style
  const int count = r.Word();
  r.Word();
  r.Word();
  dialog->width = static_cast<int16_t>(r.Word());
  dialog->height = static_cast<int16_t>(r.Word());
  r.NameOrOrdinal();  // menu
  r.NameOrOrdinal();  // class
  dialog->title = ToCp932(r.String());
  if (dialog->style & DS_SETFONT) {
    dialog->point_size = r.Word();
    dialog->font_face = ToCp932(r.String());
  }
  for (int i = 0; i < count && r.ok(); ++i) {
    r.AlignDword();
    ParsedControl c;
    c.style = r.Dword();
    r.Dword();  // extended style
    c.x = static_cast<int16_t>(r.Word());
    c.y = static_cast<int16_t>(r.Word());
    c.width = static_cast<int16_t>(r.Word());
    c.height = static_cast<int16_t>(r.Word());
    c.id = r.Word();
    c.class_name = r.NameOrOrdinal();
    c.text = ToCp932(r.NameOrOrdinal());
    r.Skip(r.Word());  // creation data
    dialog->controls.push_back(c);
  }
  return r.ok();
}

std::wstring ClassFor(platform::ControlKind kind) {
  switch (kind) {
    case platform::ControlKind::PushButton: return L"#128";
    case platform::ControlKind::Edit: return L"#129";
    case platform::ControlKind::StaticText: return L"#130";
    case platform::ControlKind::ComboBox: return L"#133";
    case platform::ControlKind::ProgressBar: return L"msctls_progress32";
  }
  return L"?";
}

class DialogResourceTest : public ::testing::TestWithParam<bool> {};

TEST_P(DialogResourceTest, TemplateMatchesTheTemplateData) {
  const platform::DialogTemplate& expected = app::MainDialogTemplate(GetParam());
  ParsedDialog dialog;
  ASSERT_TRUE(LoadDialog(expected.resource_name, expected.language, &dialog))
      << expected.resource_name << " in language " << expected.language;

  const uint32_t frame = DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | DS_SETFONT | WS_POPUP |
                         WS_CAPTION | WS_SYSMENU;
  EXPECT_EQ(dialog.style, frame);
  EXPECT_EQ(dialog.title, expected.title);
  EXPECT_EQ(dialog.font_face, expected.font_face);
  EXPECT_EQ(dialog.point_size, expected.point_size);
  EXPECT_EQ(dialog.width, expected.width);
  EXPECT_EQ(dialog.height, expected.height);

  ASSERT_EQ(static_cast<int>(dialog.controls.size()), expected.control_count);
  for (int i = 0; i < expected.control_count; ++i) {
    const platform::DialogControl& want = expected.controls[i];
    const ParsedControl& got = dialog.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + ", id " + std::to_string(want.id));
    EXPECT_EQ(got.id, want.id);
    // Window class names are not case-sensitive; the resource compiler may change case.
    EXPECT_EQ(lstrcmpiW(got.class_name.c_str(), ClassFor(want.kind).c_str()), 0);
    EXPECT_EQ(got.text, want.text ? want.text : "");
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.style, want.style) << std::hex << got.style << " vs " << want.style;
    EXPECT_EQ((got.style & WS_VISIBLE) != 0, want.visible);
  }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, DialogResourceTest, ::testing::Values(true, false),
                         [](const auto& case_info) { return case_info.param ? "Japanese" : "English"; });

TEST(ProgramResourcesTest, IconVersionAndManifestArePresent) {
  EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(100), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */),
            nullptr);
  EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16) /* RT_VERSION */),
            nullptr);
  EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24) /* RT_MANIFEST */),
            nullptr);
}

}  // namespace
