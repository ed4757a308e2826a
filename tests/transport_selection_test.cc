// The transport selection for each platform id: the Windows 9x path over a fake library
// loader, the NT path over fake drive letters, and the fatal boxes of a missing library.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/controls.h"
#include "common/dialog_outputs.h"
#include "platform/kernel.h"
#include "platform/system.h"
#include "tests/support/fake_aspi_library.h"
#include "tests/support/fake_drive_letters.h"
#include "tests/support/fake_system_services.h"
#include "tests/support/recording_dialog_host.h"
#include "tests/support/scripted_dialog_host.h"
#include "transport/aspi.h"
#include "transport/aspi_sim.h"
#include "transport/transport_selection.h"

namespace {

using odflash_test::FakeDriveLetters;
using test_support::FakeSystemServices;
using Strings = std::vector<std::string>;

// The library's answer to GetASPI32SupportInfo.
uint32_t g_support = 0;
// Hands back g_support as it stands, so a test sets status and adapter count before InitTransport:
// 0x0102 gives status byte 0x01 and, in the low byte, 2 adapters.
uint32_t FakeSupportInfo() { return g_support; }
uint32_t FakeSend(void*) { return 0; }

// The library with exports of this test's own, installed for as long as it lives.
struct FakeLibraries : test_support::FakeAspiLibrary {
  // The entries can still be changed after Install(): the death test nulls them on the finished
  // object and expects the lookup to fail.
  FakeLibraries() {
    support_info = &FakeSupportInfo;
    send = &FakeSend;
    Install();
  }
};

class TransportTest : public ::testing::Test {
 protected:
  // These globals outlive a test. Cleared here, a later null check shows that InitTransport itself
  // left the entries alone.
  void SetUp() override {
    transport::SendASPI32Command = nullptr;
    transport::GetASPI32SupportInfo = nullptr;
    transport::AdapterCount = 0;
  }
  // Filters the host's log down to the texts set on the status control, oldest first. The space
  // that ends the prefix keeps a longer id with the same leading digits from matching.
  Strings StatusTexts() const {
    Strings texts;
    for (const std::string& entry : host.Log()) {
      const std::string prefix = "SetControlText " + std::to_string(common::IDC_STATUS) + " ";
      if (entry.rfind(prefix, 0) == 0) texts.push_back(entry.substr(prefix.size()));
    }
    return texts;
  }

  // Declared before `installed`, which holds its address, so the host is destroyed after it.
  test_support::ScriptedDialogHost host;
  test_support::ScopedDialogHost installed{&host};
  // Installed for the NT and other-platform tests too, where its empty log shows that no library
  // was loaded.
  FakeLibraries libraries;
};

struct LibraryCase {
  const char* name;
  uint32_t support;
  const char* status;
  int result;
  int32_t adapters;
};

TEST_F(TransportTest, Windows9xUsesTheLibraryWhateverItsStatus) {
  // Only status byte 0x01 gives result 1, yet the adapter count is taken from the low byte in each
  // row: 0x0405 fails with 5 adapters, 0xE800 with 0.
  const LibraryCase cases[] = {
      {"ready", 0x0102, "ASPI32 Ready", 1, 2},
      {"executing", 0x0002, "ASPI32 Executing", 0, 2},
      {"error", 0xE800, "ASPI32 ERROR", 0, 0},
      {"other status", 0x0405, "ASPI32 ERROR", 0, 5},
  };
  FakeSystemServices system(platform::VER_PLATFORM_WIN32_WINDOWS);
  system.Install();
  for (const LibraryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp once per test, not per row. Without this call the entries left by the row
    // before would satisfy the pointer checks below.
    SetUp();
    libraries.log.clear();
    g_support = c.support;
    EXPECT_EQ(transport::InitTransport(), c.result);
    // The host's log grows across the rows, so only the last status text belongs to this one.
    EXPECT_EQ(StatusTexts().back(), c.status);
    EXPECT_EQ(transport::AdapterCount, c.adapters);
    EXPECT_EQ(transport::GetASPI32SupportInfo, &FakeSupportInfo);
    EXPECT_EQ(transport::SendASPI32Command, &FakeSend);
    // The whole log is compared, so this also shows that a failing status does not free the
    // library before CloseTransport.
    EXPECT_EQ(libraries.log, (Strings{"load wnaspi32.dll", "resolve GetASPI32SupportInfo",
                                      "resolve SendASPI32Command"}));
    transport::CloseTransport();
  }
  EXPECT_TRUE(host.Boxes().empty());
}

TEST_F(TransportTest, Windows9xCloseFreesTheLibraryOnce) {
  FakeSystemServices system(platform::VER_PLATFORM_WIN32_WINDOWS);
  system.Install();
  // Status byte 0x01 with one adapter, which makes InitTransport return 1.
  g_support = 0x0101;
  ASSERT_EQ(transport::InitTransport(), 1);
  // Drops the load and resolve entries, leaving only what the two closes do.
  libraries.log.clear();
  transport::CloseTransport();
  transport::CloseTransport();
  EXPECT_EQ(libraries.log, (Strings{"free"}));
  // The entries are not cleared.
  EXPECT_EQ(transport::SendASPI32Command, &FakeSend);
}

// Writes what the fatal path shows to stderr, where the parent of a death test reads it.
class StderrHost final : public test_support::RecordingDialogHost {
 public:
  // Also printed, so that a status text on the fatal path would break the anchored patterns below.
  void SetControlText(platform::DialogHandle, int id, const char* text) override {
    std::fprintf(stderr, "text %d: %s\n", id, text);
  }
  // The style is printed in decimal: the 4112 in the patterns is 0x1010.
  int ShowMessageBox(const char* text, const char* caption, uint32_t style) override {
    std::fprintf(stderr, "box %s: %s: style %u\n", caption, text, static_cast<unsigned>(style));
    return platform::IDOK;
  }
  void Beep(uint32_t type) override {
    std::fprintf(stderr, "beep %u\n", static_cast<unsigned>(type));
  }
};

TEST(TransportDeathTest, AMissingLibraryPartEndsTheProcessAfterOneBox) {
  // In this style the child starts the test binary anew and runs this test from its top, instead
  // of going on from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The three flags say which parts exist, and `shown` is a pattern for the child's whole stderr.
  // In the second row both exports are missing, but only the first one looked up is reported.
  struct Case {
    bool library, supportInfo, send;
    const char* shown;
    int exit_code = 0;  // what a launcher set for an end at such a box (0: nothing)
  } cases[] = {
      {false, false, false, "^beep 0\nbox ASPI32 error: wnaspi32.dll not found: style 4112\n$"},
      {true, false, false,
       "^beep 0\nbox ASPI32 error: GetASPI32SupportInfo not found: style 4112\n$"},
      {true, true, false, "^beep 0\nbox ASPI32 error: SendASPI32Command not found: style 4112\n$"},
      // A deployment tool that asked for exit codes is not told a success.
      {false, false, false, "^beep 0\nbox ASPI32 error: wnaspi32.dll not found: style 4112\n$",
       67},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The statement runs in a child process, so the host, g_support and the exit code set there do
    // not reach the next row. If InitTransport came back, the "returned" line would follow the box
    // and the pattern's end would not match.
    EXPECT_EXIT(
        {
          StderrHost host;
          platform::InstallDialogHost(&host);
          FakeSystemServices system(platform::VER_PLATFORM_WIN32_WINDOWS);
          system.Install();
          FakeLibraries libraries;
          libraries.library = c.library;
          if (!c.supportInfo) libraries.support_info = nullptr;
          if (!c.send) libraries.send = nullptr;
          g_support = 0x0101;
          if (c.exit_code != 0) platform::SetFatalErrorExitCode(c.exit_code);
          transport::InitTransport();
          std::fprintf(stderr, "returned\n");
        },
        ::testing::ExitedWithCode(c.exit_code), c.shown);
  }
}

TEST_F(TransportTest, NtFamilyWithoutAnsweringLettersHasNoEntries) {
  FakeSystemServices system(platform::VER_PLATFORM_WIN32_NT);
  system.Install();
  // No letter is marked present, so the search finds no device.
  FakeDriveLetters devices;
  devices.Install();
  EXPECT_EQ(transport::InitTransport(), 0);
  EXPECT_EQ(StatusTexts(), (Strings{"SPTI ERROR"}));
  EXPECT_EQ(transport::AdapterCount, 0);
  EXPECT_EQ(transport::SendASPI32Command, nullptr);
  EXPECT_EQ(transport::GetASPI32SupportInfo, nullptr);
  EXPECT_TRUE(libraries.log.empty());
}

TEST_F(TransportTest, NtFamilyNumbersTheAnsweringLettersInOrder) {
  FakeSystemServices system(platform::VER_PLATFORM_WIN32_NT);
  system.Install();
  FakeDriveLetters devices;
  devices.Install();
  // The gaps between the letters do not show in the numbering: E, G and K become adapters 0, 1 and
  // 2.
  devices.Present('E', 0x05);
  devices.Present('G', 0x00);
  devices.Present('K', 0x04);
  EXPECT_EQ(transport::InitTransport(), 1);
  EXPECT_EQ(StatusTexts(), (Strings{"SPTI Ready"}));
  EXPECT_EQ(transport::AdapterCount, 3);
  EXPECT_EQ(transport::SendASPI32Command, &transport::SimSendASPI32Command);
  EXPECT_EQ(transport::GetASPI32SupportInfo, &transport::SimGetASPI32SupportInfo);
  const uint8_t types[] = {0x05, 0x00, 0x04};
  for (uint8_t ha = 0; ha < 3; ++ha) {
    // A fresh zeroed block for each adapter, so no answer carries over from the one before. The
    // three types differ, so a swapped order would fail.
    transport::SRB_GDEVBlock block{};
    block.SRB_Cmd = transport::SC_GET_DEV_TYPE;
    block.SRB_HaId = ha;
    EXPECT_EQ(transport::SendASPI32Command(&block), transport::SS_COMP);
    EXPECT_EQ(block.SRB_DeviceType, types[ha]) << int(ha);
  }
  // Nothing is released at the close: the letters stay open.
  devices.ClearLog();
  transport::CloseTransport();
  EXPECT_TRUE(devices.Log().empty());
  EXPECT_TRUE(libraries.log.empty());
}

TEST_F(TransportTest, OtherPlatformsSelectNothing) {
  // The id 3 is none of the named platforms.
  for (int platform_id : {platform::VER_PLATFORM_WIN32s, 3}) {
    SCOPED_TRACE(platform_id);
    FakeSystemServices system(platform_id);
    system.Install();
    // The result is 1 although no entry was set, so a result of 1 alone does not mean that
    // SendASPI32Command can be called.
    EXPECT_EQ(transport::InitTransport(), 1);
    EXPECT_EQ(transport::AdapterCount, 0);
    EXPECT_EQ(transport::SendASPI32Command, nullptr);
    EXPECT_EQ(transport::GetASPI32SupportInfo, nullptr);
    // A close with nothing loaded must do nothing; a free would show in the library's log below.
    transport::CloseTransport();
  }
  // Both logs collect over the loop, so these checks after it cover both ids.
  EXPECT_TRUE(StatusTexts().empty());
  EXPECT_TRUE(libraries.log.empty());
  EXPECT_TRUE(host.Boxes().empty());
}

}  // namespace
