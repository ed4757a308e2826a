// The firmware container: the path from the command line, the trailer forms, the image
// checks and the one failure message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/texts.h"
#include "drive/identity.h"
#include "firmware/container.h"
#include "platform/kernel.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/scripted_dialog_host.h"

namespace {

using common::Image;
using common::kImageLength;
using test_support::ContainerParts;
using test_support::MakeContainer;
using test_support::MakeImage;

std::string PatternText() {
  char text[5];
  drive::RevisionPatternText(text);
  return text;
}

std::vector<uint8_t> Buffer() {
  return std::vector<uint8_t>(Image.ImageBuffer, Image.ImageBuffer + kImageLength);
}

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive::InitRevisionPattern();
    Image.ImageBuffer = buffer_.data();
  }
  void TearDown() override { Image = {}; }
  test_support::ScratchDir dir_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kImageLength);
};

TEST_F(ContainerTest, DeliveredLayoutLoadsAndMergesTheSuffix) {
  const std::vector<uint8_t> image = MakeImage('1', '0', '5');
  ContainerParts parts;
  parts.image = image;
  parts.suffix = "05";
  const std::string path = dir_.Write("odflash.exe", MakeContainer(parts));

  ASSERT_TRUE(firmware::ReadFirmwareContainer(path.c_str()));
  EXPECT_EQ(Buffer(), image);
  const uint16_t checksum = firmware::ComputeImageChecksum(image.data(), kImageLength);
  EXPECT_EQ(Image.ImageChecksum[0], checksum >> 8);
  EXPECT_EQ(Image.ImageChecksum[1], checksum & 0xFF);
  EXPECT_STREQ(Image.TrailerModelCode, "ZD88");
  EXPECT_STREQ(Image.UpdateVersion, "1.05");
  EXPECT_EQ(PatternText(), "1?05");
  EXPECT_EQ(drive::MatchesRevisionPattern("1.05", nullptr), 1);
  EXPECT_EQ(drive::MatchesRevisionPattern("1.02", nullptr), 0);
}

TEST_F(ContainerTest, ShortTrailerLoadsAndLeavesThePatternAlone) {
  const std::vector<uint8_t> image = MakeImage('1', '0', '5');
  for (size_t prefix : {size_t{0x10000}, size_t{0}}) {  // 0: the file is exactly 0x1C0006 bytes
    ContainerParts parts;
    parts.prefix = prefix;
    parts.image = image;
    parts.checksum = 0xA55A;  // handed on as stored, never tested
    const std::string path = dir_.Write("short.exe", MakeContainer(parts));
    std::fill(buffer_.begin(), buffer_.end(), 0);
    ASSERT_TRUE(firmware::ReadFirmwareContainer(path.c_str())) << prefix;
    EXPECT_EQ(Buffer(), image);
    EXPECT_EQ(Image.ImageChecksum[0], 0xA5);
    EXPECT_EQ(Image.ImageChecksum[1], 0x5A);
    EXPECT_EQ(PatternText(), "1???");
  }
}

TEST_F(ContainerTest, WildcardSuffixKeepsItsPlaceOpen) {
  ContainerParts parts;
  parts.image = MakeImage('1', '0', '5');
  parts.suffix = "?5";
  ASSERT_TRUE(firmware::ReadFirmwareContainer(dir_.Write("w.exe", MakeContainer(parts)).c_str()));
  EXPECT_EQ(drive::MatchesRevisionPattern("1.05", nullptr), 1);
  EXPECT_EQ(drive::MatchesRevisionPattern("1.95", nullptr), 1);
  EXPECT_EQ(drive::MatchesRevisionPattern("1.06", nullptr), 0);
}

TEST_F(ContainerTest, UpdateVersionHasTwoShapes) {
  struct Case {
    uint8_t v1, v2, v3;
    const char* version;
  };
  const Case cases[] = {
      {'1', '0', '5', "1.05"},     {'B', '1', '2', "102B"},     {'z', '1', '2', "102z"},
      {'2', 'W', '9', "2.W9"},     {0x80, '1', '2', "\x80.12"},  // a byte of 0x80 and above is no
                                                                 // letter
      {0xC1, '1', '2', "\xC1.12"}, {'@', '1', '2', "@.12"},     {'[', '1', '2', "[.12"},
  };
  for (const Case& c : cases) {
    ContainerParts parts;
    parts.image = MakeImage(c.v1, c.v2, c.v3);
    ASSERT_TRUE(firmware::ReadFirmwareContainer(dir_.Write("v.exe", MakeContainer(parts)).c_str()));
    EXPECT_STREQ(Image.UpdateVersion, c.version);
  }
}

// Every bad file of the shared table is refused; the packer's inspect command is tested
// against the same table.
TEST_F(ContainerTest, BadFilesAreRefused) {
  for (const test_support::ContainerCase& c : test_support::ContainerCases()) {
    const std::string path = dir_.Write("case.exe", c.bytes);
    EXPECT_EQ(firmware::ReadFirmwareContainer(path.c_str()), c.loads) << c.what;
  }
  EXPECT_FALSE(firmware::ReadFirmwareContainer((dir_.path() / "missing.exe").string().c_str()));
  EXPECT_FALSE(firmware::ReadFirmwareContainer(dir_.path().string().c_str()));  // a directory
  EXPECT_FALSE(firmware::ReadFirmwareContainer(""));
}

// The loader hands any stored checksum on; the check beside it tells a file damaged after
// packing from a good one, whichever side of the pair was hit.
TEST_F(ContainerTest, CarriedImageIsTestedAgainstItsStoredChecksum) {
  const std::vector<uint8_t> image = MakeImage('1', '0', '5');
  const uint16_t sum = firmware::ComputeImageChecksum(image.data(), kImageLength);
  struct Case {
    const char* what;
    int checksum;         // -1: the image's own
    size_t flipped_byte;  // an image byte changed after packing; 0: none
    bool matches;
  };
  const Case cases[] = {
      {"as packed", -1, 0, true},
      {"high checksum byte off", sum ^ 0x0100, 0, false},
      {"low checksum byte off", sum ^ 0x0001, 0, false},
      {"an image byte changed", -1, 0x12345, false},
      {"the last image byte changed", -1, kImageLength - 1, false},
  };
  for (const Case& c : cases) {
    ContainerParts parts;
    parts.image = image;
    parts.suffix = "05";
    parts.checksum = c.checksum;
    std::vector<uint8_t> file = MakeContainer(parts);
    if (c.flipped_byte != 0) file[parts.prefix + c.flipped_byte] ^= 0x40;
    const std::string path = dir_.Write("odflash.exe", file);
    ASSERT_TRUE(firmware::ReadFirmwareContainer(path.c_str())) << c.what;
    EXPECT_EQ(firmware::CarriedImageMatchesChecksum(), c.matches) << c.what;
  }
  Image.ImageBuffer = nullptr;
  EXPECT_FALSE(firmware::CarriedImageMatchesChecksum());
}

TEST(TakeImagePathTest, FollowsTheQuotingRules) {
  struct Case {
    const char* line;
    const char* path;
  };
  const Case cases[] = {
      {"\"C:\\Program Files\\odflash.exe\" /au", "C:\\Program Files\\odflash.exe"},
      {"\"C:\\odflash.exe\"", "C:\\odflash.exe"},
      {"C:\\odflash.exe /au", "C:\\odflash.exe"},
      {"odflash.exe", "odflash.exe"},
      {"\"C:\\no closing quote /au", "C:\\no closing quote /au"},
      {"odflash.exe\" /au", "odflash.exe"},      // a trailing quote of an unquoted name is dropped
      {"odflash.exe\t/au", "odflash.exe\t/au"},  // only the blank ends an unquoted name
      {"\"\" /au", ""},
      {"", ""},
      {" /au", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(firmware::TakeImagePath(c.line, out, sizeof out),
              static_cast<int>(std::strlen(c.path)))
        << c.line;
    EXPECT_STREQ(out, c.path) << c.line;
  }
  // The copy is bounded by its buffer; the result still tells the whole length.
  char small[5];
  EXPECT_EQ(firmware::TakeImagePath("\"abcdefgh\"", small, sizeof small), 8);
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(firmware::TakeImagePath("abc", nullptr, 0), 3);
}

TEST(ChecksumTest, SumsBigEndianWordsModulo65536) {
  const uint8_t bytes[] = {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x01};
  EXPECT_EQ(firmware::ComputeImageChecksum(bytes, sizeof bytes),
            (0x1234 + 0xFFFF + 0x0001) & 0xFFFF);
  EXPECT_EQ(firmware::ComputeImageChecksum(bytes, 0), 0);
}

// LoadFirmwareImage takes the path from the process command line and, on any failure,
// shows message 5 once with the fixed caption.
class LoadFirmwareImageTest : public ::testing::Test {
 protected:
  void SetUp() override { drive::InitRevisionPattern(); }
  // The loader keeps its path and buffer for the whole run; the next test starts afresh.
  void TearDown() override {
    delete[] Image.ImagePath;
    delete[] Image.ImageBuffer;
    Image = {};
  }
  test_support::ScratchDir dir_;
  test_support::ScriptedDialogHost host_;
  test_support::ScopedDialogHost installed_{&host_};
};

TEST_F(LoadFirmwareImageTest, LoadsFromTheProgramsOwnPath) {
  ContainerParts parts;
  parts.image = MakeImage('1', '0', '5');
  parts.suffix = "05";
  const std::string path = dir_.Write("odflash with blank.exe", MakeContainer(parts));
  platform::SetProcessCommandLine("\"" + path + "\" /au");

  ASSERT_TRUE(firmware::LoadFirmwareImage());
  EXPECT_STREQ(Image.ImagePath, path.c_str());
  ASSERT_NE(Image.ImageBuffer, nullptr);
  EXPECT_EQ(Buffer(), parts.image);
  EXPECT_STREQ(Image.UpdateVersion, "1.05");
  EXPECT_EQ(PatternText(), "1?05");
  EXPECT_TRUE(host_.Boxes().empty());
}

TEST_F(LoadFirmwareImageTest, EveryFailureShowsMessageFiveOnce) {
  ContainerParts wrong;
  wrong.image = MakeImage('1', '0', '5', 0x00);
  const std::string bad = dir_.Write("bad.exe", MakeContainer(wrong));
  const std::string lines[] = {
      "\"" + bad + "\"",
      "\"" + (dir_.path() / "missing.exe").string() + "\" /au",
      "\"\" /au",  // an empty path
      "",
  };
  for (const std::string& line : lines) {
    for (const char* const* table : {common::JapaneseMessages, common::EnglishMessages}) {
      common::MessageTable = table;
      const size_t before = host_.Boxes().size();
      platform::SetProcessCommandLine(line);
      EXPECT_FALSE(firmware::LoadFirmwareImage()) << line;
      const std::vector<test_support::BoxRecord> boxes = host_.Boxes();
      ASSERT_EQ(boxes.size(), before + 1) << line;
      EXPECT_EQ(boxes.back().text, common::MessageTable[5]);
      EXPECT_EQ(boxes.back().caption, common::kCaptionUpdater);  // Japanese in both languages
      EXPECT_EQ(boxes.back().style,
                platform::MB_SYSTEMMODAL | platform::MB_ICONERROR | platform::MB_OK);
    }
    // The next line is a fresh start: the loader keeps the path it took for the whole run.
    delete[] Image.ImagePath;
    Image.ImagePath = nullptr;
  }
}

}  // namespace
