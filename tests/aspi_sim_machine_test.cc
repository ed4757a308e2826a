// The simulator end to end: selected as on the NT family, scanning an emulated machine, and
// carrying the system's own drive commands to the emulated target drive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drive/commands.h"
#include "emulator/emulated_drive.h"
#include "emulator/machine.h"
#include "tests/support/fake_system_services.h"
#include "tests/support/scripted_dialog_host.h"
#include "transport/aspi.h"
#include "transport/transport_selection.h"

namespace {

// D: a hard disk; E: absent; F: our drive, answering only the fallback INQUIRY; G: our
// drive with a medium in it; H, I, J: our drive with malformed inquiry-data replies.
emulator::MachineConfig Machine() {
  emulator::MachineConfig config;
  config.Letter('D').exists = true;
  config.Letter('D').device = emulator::DriveConfig::ForKind(emulator::DeviceKind::HardDisk);
  config.Letter('F').exists = true;
  config.Letter('F').inquiry_data = emulator::InquiryDataReply::Refused;
  config.Letter('G').exists = true;
  config.Letter('G').device.medium_present = true;
  const emulator::InquiryDataReply malformed[] = {emulator::InquiryDataReply::NoBus,
                                                  emulator::InquiryDataReply::NoUnit,
                                                  emulator::InquiryDataReply::BadOffset};
  for (int i = 0; i < 3; ++i) {
    emulator::LetterConfig& letter = config.Letter(static_cast<char>('H' + i));
    letter.exists = true;
    letter.inquiry_data = malformed[i];
    letter.max_transfer = 0x8000;
    letter.alignment_mask = 3;
  }
  return config;
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system.Install();
    platform::InstallDriveLetterDevices(&machine);
    ASSERT_EQ(transport::InitTransport(), 1);
  }
  void TearDown() override { platform::InstallDriveLetterDevices(nullptr); }

  test_support::FakeSystemServices system;  // the NT family
  test_support::ScriptedDialogHost host;
  test_support::ScopedDialogHost installed{&host};
  emulator::EmulatedMachine machine{Machine()};
};

TEST_F(MachineTest, TheScanFindsEveryAnsweringLetterAndTheCommandsReachTheDrives) {
  EXPECT_EQ(host.Control(1007).text, "SPTI Ready");
  ASSERT_EQ(transport::AdapterCount, 6);
  const char* revisions[] = {"1.00", "1.02", "1.02", "1.02", "1.02", "1.02"};
  const uint8_t types[] = {0, 5, 5, 5, 5, 5};
  for (uint8_t ha = 0; ha < 6; ++ha) {
    SCOPED_TRACE(int(ha));
    if (ha >= 3) {
      // The malformed replies count as no answer: accepted through the fallback INQUIRY.
      transport::SRB_HAInquiry inquiry{};
      inquiry.SRB_Cmd = transport::SC_HA_INQUIRY;
      inquiry.SRB_HaId = ha;
      ASSERT_EQ(transport::SendASPI32Command(&inquiry), 1u);
      EXPECT_EQ(inquiry.HA_Unique[0], 1);
      EXPECT_EQ(inquiry.HA_Unique[6], 1);  // 65536
    }
    ASSERT_EQ(drive::InquireDrive(ha, 0), 1);
    EXPECT_EQ(drive::InquiryData[0] & 0x1F, types[ha]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(drive::InquiryData) + 32, 4),
              revisions[ha]);
    // The scan tries targets 0 to 7: only target 0 exists.
    EXPECT_EQ(drive::InquireDrive(ha, 1), 0);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(drive::InquiryData) + 8, 24),
            "ZANTHOR DVD-RW ZD-8800  ");

  drive::CurrentAdapter = 2;
  drive::CurrentTarget = 0;
  EXPECT_EQ(drive::IsMediumPresentOrBusy(), 1);
  EXPECT_EQ(drive::EjectMedium(), 1);
  EXPECT_EQ(drive::IsMediumPresentOrBusy(), 0);
  // A vendor command the drive refuses outside the download mode is a failed command.
  const std::vector<uint8_t> chunk(4096, 0x5A);
  EXPECT_EQ(drive::WriteFirmwareChunk(emulator::kImageWindowStart, 1, chunk.data()), 0);
}

TEST_F(MachineTest, AWholeImageTravelsFromTheCallersBufferToTheFlash) {
  // The image stays alive to the end of the process, as the system's image buffer does.
  static const std::vector<uint8_t> image = emulator::BuildFirmwareImage('1', '0', '5');
  drive::CurrentAdapter = 1;  // F
  drive::CurrentTarget = 0;
  ASSERT_EQ(drive::SetDownloadMode(1), 1);
  constexpr uint32_t kUnitsPerWrite = 16;  // 64 KiB, the most the letter carries
  for (uint32_t offset = 0; offset < image.size(); offset += kUnitsPerWrite * 4096) {
    ASSERT_EQ(drive::WriteFirmwareChunk(emulator::kImageWindowStart + offset, kUnitsPerWrite,
                                        image.data() + offset),
              1)
        << offset;
  }
  ASSERT_EQ(drive::SendImageChecksum(emulator::WordSum(image.data(), image.size())), 1);
  for (int block = emulator::kFirstImageBlock; block <= emulator::kLastEraseBlock; ++block) {
    ASSERT_EQ(drive::CommitFlashBlocks(4, 0, 1u << block), 1) << block;
  }
  for (int block = emulator::kFirstImageBlock; block <= emulator::kLastImageBlock; ++block) {
    ASSERT_EQ(drive::CommitFlashBlocks(2, 0, 1u << block), 1) << block;
  }
  ASSERT_EQ(drive::SetDownloadMode(0), 1);
  emulator::EmulatedDrive* target = machine.Drive('F');
  EXPECT_TRUE(target->FlashHolds(image.data(), image.size()));
  EXPECT_STREQ(target->GetVerdict().active_revision, "1.05");
  ASSERT_EQ(drive::InquireCurrentDrive(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(drive::InquiryData) + 32, 4), "1.05");
}

TEST_F(MachineTest, ALetterThatRefusesThreePassThroughsIsReopenedForTheNextCommand) {
  drive::CurrentAdapter = 2;  // G
  drive::CurrentTarget = 0;
  const emulator::LetterStats before = machine.Stats('G');
  machine.FailPassThroughs('G', 3);
  EXPECT_EQ(drive::GetEventStatus(), 0);
  EXPECT_EQ(drive::GetEventStatus(), 1);
  const emulator::LetterStats after = machine.Stats('G');
  EXPECT_EQ(after.refused_pass_throughs - before.refused_pass_throughs, 3u);
  EXPECT_EQ(after.pass_throughs - before.pass_throughs, 4u);
  EXPECT_EQ(after.opens - before.opens, 3u);  // two reopens in the failed request, one after
  EXPECT_EQ(after.open_handles, 1u);
}

}  // namespace
