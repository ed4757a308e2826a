// The resources linked into odflash.exe, read back from this test program, which links
// the same resource object: both dialog templates hold exactly the values the program
// must carry (the template data that the other hosts lay out from is held to the same
// values), and the icon, the version block and the manifest are there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialog_host.h"
#include "tests/support/expected_templates.h"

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
  std::string title;  // CP932
  int point_size = 0;
  std::string font_face;  // CP932
  std::vector<ParsedControl> controls;
};

std::string ToCp932(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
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

// The kind a window class stands for; false for a class no control of ours has.
bool KindOf(const std::wstring& class_name, platform::ControlKind* kind) {
  struct Known {
    const wchar_t* name;
    platform::ControlKind kind;
  };
  static const Known kKnown[] = {
      {L"#128", platform::ControlKind::PushButton},
      {L"#129", platform::ControlKind::Edit},
      {L"#130", platform::ControlKind::StaticText},
      {L"#133", platform::ControlKind::ComboBox},
      {L"msctls_progress32", platform::ControlKind::ProgressBar},
  };
  for (const Known& k : kKnown) {
    // Window class names are not case-sensitive; the resource compiler may change case.
    if (lstrcmpiW(class_name.c_str(), k.name) == 0) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

class DialogResourceTest : public ::testing::TestWithParam<bool> {};

// The linked resource holds every value the template must have, read back from the
// resource itself and compared with the values written out in tests/support.
TEST_P(DialogResourceTest, TemplateHoldsTheExpectedValues) {
  const platform::DialogTemplate& expected = test_support::ExpectedMainDialog(GetParam());
  ParsedDialog dialog;
  ASSERT_TRUE(LoadDialog(expected.resource_name, expected.language, &dialog))
      << expected.resource_name << " in language " << expected.language;
  EXPECT_EQ(dialog.style, test_support::kExpectedDialogStyle) << std::hex << dialog.style;

  std::vector<platform::DialogControl> controls;
  for (const ParsedControl& c : dialog.controls) {
    platform::DialogControl control = {};
    EXPECT_TRUE(KindOf(c.class_name, &control.kind)) << "control " << c.id;
    control.id = c.id;
    control.text = c.text.c_str();
    control.x = c.x;
    control.y = c.y;
    control.width = c.width;
    control.height = c.height;
    control.visible = (c.style & WS_VISIBLE) != 0;
    control.style = c.style;
    controls.push_back(control);
  }
  const platform::DialogTemplate got = {expected.resource_name,
                                        expected.language,
                                        dialog.title.c_str(),
                                        dialog.font_face.c_str(),
                                        dialog.point_size,
                                        dialog.width,
                                        dialog.height,
                                        controls.data(),
                                        static_cast<int>(controls.size())};
  test_support::ExpectTemplateAsExpected(got, GetParam());
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, DialogResourceTest, ::testing::Values(true, false),
                         [](const auto& case_info) {
                           return case_info.param ? "Japanese" : "English";
                         });

TEST(ProgramResourcesTest, IconVersionAndManifestArePresent) {
  EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(100), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */),
            nullptr);
  EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16) /* RT_VERSION */),
            nullptr);
  EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24) /* RT_MANIFEST */),
            nullptr);
}

}  // namespace
