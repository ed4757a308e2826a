// The emulated target drive: its identity, tray and event status, the rules of its download
// protocol, its faults and its verdict. Commands go straight to EmulatedDrive::Execute.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulated_drive.h"
#include "platform/kernel.h"

namespace {

using emulator::CommandResult;
using emulator::Direction;
using emulator::EmulatedDrive;
using emulator::Fault;

using Cdb = std::vector<uint8_t>;

// Execute runs inside this call, so the pointer into the by-value `cdb` stays valid for as long as
// it is needed. The CDB length is the number of bytes listed, which lets callers write 6, 10 and
// 12 byte commands alike.
CommandResult Send(EmulatedDrive& drive, Cdb cdb, Direction direction = Direction::None,
                   uint8_t* data = nullptr, uint32_t length = 0) {
  emulator::CommandRequest request;
  request.cdb = cdb.data();
  request.cdb_length = static_cast<uint8_t>(cdb.size());
  request.direction = direction;
  request.data = data;
  request.data_length = length;
  return drive.Execute(request);
}

// Mode 1 enters the download mode and 0 leaves it. The drive checks the four model characters in
// bytes 4 to 7 in both directions, and another code is refused as an invalid field.
Cdb Mode(uint8_t mode, const char* model = "ZD88") {
  return {
      0xCC, 1, mode, 0, uint8_t(model[0]), uint8_t(model[1]), uint8_t(model[2]), uint8_t(model[3]),
      0,    0, 0,    0};
}
// The address goes into bytes 3 to 5, high byte first, and the count into byte 8 in units of 4096
// bytes. Address 0x1EF000 becomes 1E F0 00.
Cdb WriteCdb(uint32_t address, uint8_t count) {
  return {0xCB, 1, 0, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 0, 0, count,
          0,    0, 0};
}
Cdb Checksum(uint16_t sum) {
  return {0xCC, 4, uint8_t(sum >> 8), uint8_t(sum), 0, 0, 0, 0, 0, 0, 0, 0};
}
// Sub-code 4 erases and 2 programs. The mask has one bit per block and fills bytes 2 to 8 with the
// lowest bits in byte 8: block 3 gives 0x08 in byte 8, block 31 gives 0x80 in byte 5.
Cdb Commit(uint8_t sub_code, uint64_t mask) {
  Cdb cdb(12, 0);
  cdb[0] = 0xCB;
  cdb[1] = sub_code;
  // Runs from the last mask byte to the first, storing the low eight bits and then shifting them
  // out.
  for (int i = 8; i >= 2; --i, mask >>= 8) cdb[i] = uint8_t(mask);
  return cdb;
}
// The shift is done in 64 bits because the refusal test asks for block 32, which would overflow a
// 32-bit one.
Cdb Block(uint8_t sub_code, int block) { return Commit(sub_code, uint64_t(1) << block); }

// The request has one data pointer for both directions, hence the const_cast; with Direction::Out
// the buffer is the source.
CommandResult Write(EmulatedDrive& drive, uint32_t address, uint8_t count, const uint8_t* data) {
  return Send(drive, WriteCdb(address, count), Direction::Out, const_cast<uint8_t*>(data),
              count * 4096u);
}

// Reads the four revision bytes at offset 32 of the INQUIRY reply. This is a real command to the
// drive, so each call adds an entry to the trace and counts towards faults that match it.
std::string Revision(EmulatedDrive& drive) {
  uint8_t reply[48] = {};
  CommandResult r = Send(drive, {0x12, 0, 0, 0, 48, 0}, Direction::In, reply, sizeof(reply));
  EXPECT_EQ(r.scsi_status, 0);
  return std::string(reinterpret_cast<char*>(reply) + 32, 4);
}

// Both parts are needed: a command that was not delivered has no status of its own to go by.
bool Good(const CommandResult& r) { return r.delivered && r.scsi_status == 0; }

// Key, ASC and ASCQ of a CHECK CONDITION, as one number for readable comparisons.
uint32_t Sense(const CommandResult& r) {
  // Zero means "no CHECK CONDITION" and does not prove that the command was delivered; Good does
  // that.
  if (r.scsi_status != 2) return 0;
  // Bytes 2, 12 and 13 are the places of key, ASC and ASCQ in fixed-format sense data. Key 5 with
  // 2C/00 becomes 0x052C00.
  return uint32_t(r.sense[2]) << 16 | uint32_t(r.sense[12]) << 8 | r.sense[13];
}
constexpr uint32_t kSequenceError = 0x052C00;
constexpr uint32_t kInvalidField = 0x052400;
constexpr uint32_t kOutOfRange = 0x052100;
constexpr uint32_t kChecksumMismatch = 0x052602;
constexpr uint32_t kInvalidOpcode = 0x052000;

// The steps of a flash, each stopping at the first refusal.
struct Flash {
  EmulatedDrive& drive;
  // Held by reference, so the image must outlive the Flash.
  const std::vector<uint8_t>& image;

  bool WriteAll() {
    // Each write carries 8 units of 4096 bytes, which is 0x8000. The last one is sent at full
    // length too, so the image size must be a multiple of 0x8000 or the write would read past its
    // end.
    for (uint32_t offset = 0; offset < image.size(); offset += 0x8000) {
      if (!Good(Write(drive, 0x30000 + offset, 8, image.data() + offset))) return false;
    }
    return true;
  }
  bool SendChecksum() {
    return Good(Send(drive, Checksum(emulator::WordSum(image.data(), image.size()))));
  }
  // `last` is included and blocks start at 3, so Pass(4, 31) sends 29 commands and Pass(2, 30)
  // sends 28. With `last` at 2 nothing is sent and the result is true.
  bool Pass(uint8_t sub_code, int last) {
    for (int block = 3; block <= last; ++block) {
      if (!Good(Send(drive, Block(sub_code, block)))) return false;
    }
    return true;
  }
  // The order is the protocol's own: data needs the download mode, erasing needs an accepted
  // checksum, and programming a block needs its erase. The chain stops at the first refusal and
  // then does not send the leave command.
  bool All() {
    return Good(Send(drive, Mode(1))) && WriteAll() && SendChecksum() && Pass(4, 31) &&
           Pass(2, 30) && Good(Send(drive, Mode(0)));
  }
};

const std::vector<uint8_t>& Image105() {
  // Built once, on first use. The initialization of a local static is thread-safe, which matters
  // because a flash on another thread uses it too.
  static const std::vector<uint8_t> image = emulator::BuildFirmwareImage('1', '0', '5');
  return image;
}

// ---- Identity ----------------------------------------------------------------------------

TEST(EmulatedDriveTest, InquiryHasTheStandardLayout) {
  EmulatedDrive drive;
  uint8_t reply[96];
  // The filler makes bytes that the drive did not write recognisable.
  std::memset(reply, 0xEE, sizeof(reply));
  CommandResult r = Send(drive, {0x12, 0, 0, 0, 96, 0}, Direction::In, reply, sizeof(reply));
  ASSERT_TRUE(Good(r));
  EXPECT_EQ(r.data_transferred, 96u);
  EXPECT_EQ(reply[0], 0x05);
  EXPECT_EQ(reply[1], 0x80);
  EXPECT_EQ(reply[4], 91);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply) + 8, 28), "ZANTHOR DVD-RW ZD-8800  1.02");

  // The allocation length and the buffer both bound the transfer.
  std::memset(reply, 0xEE, sizeof(reply));
  // The smaller bound wins: an allocation length of 36 with a 48-byte buffer gives 36 bytes, and
  // 96 with a 10-byte buffer gives 10.
  r = Send(drive, {0x12, 0, 0, 0, 36, 0}, Direction::In, reply, 48);
  EXPECT_EQ(r.data_transferred, 36u);
  EXPECT_EQ(reply[36], 0xEE);
  r = Send(drive, {0x12, 0, 0, 0, 96, 0}, Direction::In, reply, 10);
  EXPECT_EQ(r.data_transferred, 10u);
  // Of the vital product data, only the list of pages and the serial number.
  EXPECT_EQ(Sense(Send(drive, {0x12, 1, 0x83, 0, 96, 0}, Direction::In, reply, 96)), kInvalidField);
}

// ---- What a kernel sends by itself ---------------------------------------------------------

// The commands an operating system sends when it finds the drive, opens its device or
// polls it for media, answered as this kind of drive does, with and without a medium and
// in download mode too; a kernel's driver reads the bytes checked here.
TEST(EmulatedDriveTest, AnswersWhatAKernelSendsAtProbeOpenAndPoll) {
  struct Byte {
    size_t at;
    uint8_t value;
  };
  struct Case {
    const char* name;
    Cdb cdb;
    bool medium;
    uint32_t sense;   // 0: GOOD
    uint32_t length;  // bytes transferred when GOOD
    // Selected bytes of the reply; positions not listed here are not checked.
    std::vector<Byte> bytes;
  };
  // Length fields do not count themselves: MODE SENSE(6) says 25 in its one byte and sends 26,
  // MODE SENSE(10) says 28 in two bytes and sends 30. The medium's figures must agree with each
  // other: READ CAPACITY gives 0x07FF as the last block and 0x0800 as the block size, so READ(10)
  // at block 0x0800 is the first one refused.
  const Case cases[] = {
      {"VPD page list",
       {0x12, 1, 0x00, 0, 255, 0},
       false,
       0,
       6,
       {{0, 5}, {1, 0}, {3, 2}, {4, 0x00}, {5, 0x80}}},
      {"VPD serial number", {0x12, 1, 0x80, 0, 255, 0}, false, 0, 16, {{1, 0x80}, {3, 12}}},
      {"TEST UNIT READY, no medium", {0x00, 0, 0, 0, 0, 0}, false, 0x023A01, 0, {}},
      {"MODE SENSE(6) capabilities",
       {0x1A, 0, 0x2A, 0, 255, 0},
       false,
       0,
       26,
       {{0, 25}, {3, 0}, {4, 0x2A}, {5, 20}, {10, 0x29}}},
      {"MODE SENSE(10) capabilities",
       {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 255, 0},
       false,
       0,
       30,
       {{1, 28}, {7, 0}, {8, 0x2A}}},
      {"MODE SENSE saved values", {0x1A, 0, 0xEA, 0, 255, 0}, false, 0x053900, 0, {}},
      {"MODE SENSE other page", {0x1A, 0, 0x01, 0, 255, 0}, false, kInvalidField, 0, {}},
      {"GET CONFIGURATION random writable only",
       {0x46, 2, 0x00, 0x20, 0, 0, 0, 0, 255, 0},
       false,
       0,
       8,
       {{3, 4}, {6, 0}, {7, 0}}},
      {"GET CONFIGURATION MRW only",
       {0x46, 2, 0x00, 0x28, 0, 0, 0, 0, 255, 0},
       false,
       0,
       8,
       {{3, 4}}},
      {"GET CONFIGURATION profiles, a DVD in",
       {0x46, 2, 0, 0, 0, 0, 0, 0, 255, 0},
       true,
       0,
       40,
       {{7, 0x10},
        {9, 0x00},
        {11, 28},
        {12, 0x00},
        {13, 0x14},
        {24, 0x00},
        {25, 0x10},
        {26, 0x01}}},
      {"READ TOC, no medium", {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, false, 0x023A01, 0, {}},
      {"READ TOC, a DVD in",
       {0x43, 0, 0, 0, 0, 0, 0, 0, 255, 0},
       true,
       0,
       20,
       {{1, 18}, {2, 1}, {3, 1}, {6, 1}, {14, 0xAA}, {18, 0x08}, {19, 0x00}}},
      {"READ TOC sessions", {0x43, 0, 1, 0, 0, 0, 0, 0, 255, 0}, true, 0, 12, {{1, 10}, {6, 1}}},
      {"READ TOC full TOC of a DVD",
       {0x43, 0, 2, 0, 0, 0, 0, 0, 255, 0},
       true,
       kInvalidField,
       0,
       {}},
      {"READ CAPACITY, no medium", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0x023A01, 0, {}},
      {"READ CAPACITY, a DVD in",
       {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       true,
       0,
       8,
       {{2, 0x07}, {3, 0xFF}, {6, 0x08}, {7, 0x00}}},
      {"READ DISC INFORMATION",
       {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0},
       true,
       0,
       34,
       {{1, 32}, {2, 0x0E}, {4, 1}}},
      {"READ TRACK INFORMATION, track 1",
       {0x52, 1, 0, 0, 0, 1, 0, 0, 8, 0},
       true,
       0,
       8,
       {{1, 46}, {2, 1}, {5, 0x04}}},
      {"READ TRACK INFORMATION, whole",
       {0x52, 1, 0, 0, 0, 1, 0, 0, 48, 0},
       true,
       0,
       48,
       {{26, 0x08}, {31, 0xFF}}},
      {"READ TRACK INFORMATION, track 2",
       {0x52, 1, 0, 0, 0, 2, 0, 0, 48, 0},
       true,
       kInvalidField,
       0,
       {}},
      {"READ(10) past the end", {0x28, 0, 0, 0, 0x08, 0x00, 0, 0, 1, 0}, true, 0x052100, 0, {}},
      {"READ(10)", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true, 0, 2048, {{0, 0}, {2047, 0}}},
      {"REQUEST SENSE", {0x03, 0, 0, 0, 18, 0}, false, 0, 18, {{0, 0x70}, {2, 0}}},
      {"PREVENT MEDIUM REMOVAL", {0x1E, 0, 0, 0, 1, 0}, false, 0, 0, {}},
      {"SET CD SPEED, not offered",
       {0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       false,
       0x052000,
       0,
       {}},
  };
  for (const bool download : {false, true}) {
    for (const Case& c : cases) {
      emulator::DriveConfig config;
      config.medium_present = c.medium;
      // A new drive for each case, so that no sense, mode or tray state carries over from the case
      // before.
      EmulatedDrive drive(config);
      if (download) {
        ASSERT_TRUE(Good(Send(drive, Mode(1))));
      }
      // Larger than the longest reply in the table, 2048 bytes, so that the byte just past the
      // reply can be inspected.
      std::vector<uint8_t> reply(4096, 0xEE);
      const CommandResult r =
          Send(drive, c.cdb, Direction::In, reply.data(), uint32_t(reply.size()));
      const std::string name = std::string(c.name) + (download ? " (download mode)" : "");
      EXPECT_EQ(Sense(r), c.sense) << name;
      // A refused command has no reply whose length or bytes could be compared.
      if (c.sense != 0) continue;
      EXPECT_EQ(r.data_transferred, c.length) << name;
      EXPECT_EQ(reply[c.length], 0xEE) << name << ": nothing past the reply";
      for (const Byte& b : c.bytes) EXPECT_EQ(reply[b.at], b.value) << name << ", byte " << b.at;
    }
  }
}

TEST(EmulatedDriveTest, AResetLeavesAUnitAttentionForTheNextCommandButNotForInquiry) {
  EmulatedDrive drive;
  ASSERT_TRUE(Good(Send(drive, Mode(1))));
  drive.NoteTaskManagement(emulator::TraceKind::LunReset, 0);
  uint8_t reply[96];
  // INQUIRY succeeds without using up the pending unit attention, which the next command then
  // receives.
  EXPECT_TRUE(Good(Send(drive, {0x12, 0, 0, 0, 96, 0}, Direction::In, reply, sizeof reply)));
  EXPECT_EQ(Sense(Send(drive, {0x00, 0, 0, 0, 0, 0})), 0x062900u);
  // With the attention delivered, the same command gives the drive's real state, no medium.
  EXPECT_EQ(Sense(Send(drive, {0x00, 0, 0, 0, 0, 0})), 0x023A01u) << "reported once";
  EXPECT_EQ(drive.CurrentMode(), emulator::Mode::Download) << "the download session is kept";
  // Entry 0 is the mode command; the reset is recorded as an entry of its own kind after it.
  EXPECT_EQ(drive.Trace()[1].kind, emulator::TraceKind::LunReset);
}

TEST(EmulatedDriveTest, PreventedRemovalRefusesTheEjectUntilAllowed) {
  emulator::DriveConfig config;
  config.medium_present = true;
  EmulatedDrive drive(config);
  const Cdb eject = {0x1B, 0, 0, 0, 2, 0};
  // Byte 4 of command 0x1E carries the lock: 1 prevents removal and 0 allows it again. The eject
  // is the same command both times, so only the lock explains the different results.
  ASSERT_TRUE(Good(Send(drive, {0x1E, 0, 0, 0, 1, 0})));
  EXPECT_EQ(Sense(Send(drive, eject)), 0x055302u);
  ASSERT_TRUE(Good(Send(drive, {0x1E, 0, 0, 0, 0, 0})));
  EXPECT_TRUE(Good(Send(drive, eject)));
}

TEST(EmulatedDriveTest, IdentityIsConfigurableAndOtherDevicesKnowNoVendorCommands) {
  emulator::DriveConfig config;
  config.vendor = "OTHER";
  config.product = "SOMETHING";
  config.revision = "2.1";
  EmulatedDrive custom(config);
  uint8_t reply[48] = {};
  ASSERT_TRUE(Good(Send(custom, {0x12, 0, 0, 0, 48, 0}, Direction::In, reply, 48)));
  // Short strings are padded with spaces to their INQUIRY widths of 8, 16 and 4, so the 28
  // characters line up whatever the configuration.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply) + 8, 28), "OTHER   SOMETHING       2.1 ");

  EmulatedDrive disk(emulator::DriveConfig::ForKind(emulator::DeviceKind::HardDisk));
  ASSERT_TRUE(Good(Send(disk, {0x12, 0, 0, 0, 48, 0}, Direction::In, reply, 48)));
  EXPECT_EQ(reply[0], 0x00);
  // A hard disk must refuse the vendor command and the event status query as unknown opcodes, not
  // as commands with a bad field.
  EXPECT_EQ(Sense(Send(disk, Mode(1))), kInvalidOpcode);
  EXPECT_EQ(Sense(Send(disk, {0x4A, 1, 0, 0, 0x50, 0, 0, 0, 8, 0, 0, 0})), kInvalidOpcode);
}

// ---- Tray, medium and event status -------------------------------------------------------

TEST(EmulatedDriveTest, EventStatusReportsBusyThenMediaAndEjectTakesTheMediumOut) {
  emulator::DriveConfig config;
  config.medium_present = true;
  // The number of polls that will be answered as busy before the drive reports its medium.
  config.busy_polls = 2;
  EmulatedDrive drive(config);
  // `classes` is a bit mask of event classes: 0x10 is bit 4, media, and 0x40 is bit 6, busy. The
  // result pairs reply byte 2, the class answered, with byte 5, its status.
  auto poll = [&](uint8_t classes) {
    uint8_t reply[8];
    std::memset(reply, 0xEE, sizeof(reply));
    CommandResult r =
        Send(drive, {0x4A, 1, 0, 0, classes, 0, 0, 0, 8, 0, 0, 0}, Direction::In, reply, 8);
    EXPECT_TRUE(Good(r));
    return std::vector<uint8_t>{reply[2], reply[5]};
  };
  using Pair = std::vector<uint8_t>;
  // Of the two busy polls this uses the first. The media-only poll after it uses none, so the
  // third poll is still busy and the fourth is the first to show the medium.
  EXPECT_EQ(poll(0x50), (Pair{6, 3}));
  EXPECT_EQ(poll(0x10), (Pair{4, 2}));  // busy is reported only when asked for
  EXPECT_EQ(poll(0x50), (Pair{6, 3}));
  EXPECT_EQ(poll(0x50), (Pair{4, 2}));  // medium present, tray closed
  EXPECT_EQ(poll(0x40), (Pair{6, 0}));
  EXPECT_EQ(poll(0x00)[0], 0x80);  // no class asked: no event available

  ASSERT_TRUE(Good(Send(drive, {0x1B, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(poll(0x50), (Pair{4, 1}));  // tray open, no medium
  EXPECT_EQ(Sense(Send(drive, {0, 0, 0, 0, 0, 0})), 0x023A02u);
  ASSERT_TRUE(Good(Send(drive, {0x1B, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0})));  // load
  // Loading closes the tray but brings no medium back, so both status bits are clear until
  // InsertMedium.
  EXPECT_EQ(poll(0x50), (Pair{4, 0}));
  drive.InsertMedium();
  EXPECT_EQ(poll(0x50), (Pair{4, 2}));
  drive.SetBusyPolls(1);
  EXPECT_EQ(poll(0x50), (Pair{6, 3}));
  EXPECT_EQ(
      Sense(Send(drive, {0x4A, 0, 0, 0, 0x50, 0, 0, 0, 8, 0, 0, 0}, Direction::In, nullptr, 0)),
      kInvalidField);  // asynchronous operation is not offered
}

// ---- The download protocol -----------------------------------------------------------------

TEST(EmulatedDriveTest, WholeFlashActivatesTheImagesRevision) {
  struct Case {
    // Bytes given to BuildFirmwareImage, in its argument order. '1', '0', '5' reads as "1.05",
    // while a letter first gives the other shape: 'B', '1', '2' reads as "102B".
    uint8_t b1, b2, b3;
    const char* revision;
  };
  for (const Case& c : {Case{'1', '0', '5', "1.05"}, Case{'B', '1', '2', "102B"}}) {
    SCOPED_TRACE(c.revision);
    EmulatedDrive drive;
    const std::vector<uint8_t> image = emulator::BuildFirmwareImage(c.b1, c.b2, c.b3);
    Flash flash{drive, image};
    ASSERT_TRUE(Good(Send(drive, Mode(1))));
    EXPECT_EQ(drive.CurrentMode(), emulator::Mode::Download);
    ASSERT_TRUE(flash.WriteAll());
    ASSERT_TRUE(flash.SendChecksum());
    ASSERT_TRUE(flash.Pass(4, 31));
    // Between the passes the blocks are erased and not yet programmed, so the flash counts as
    // corrupt even though no command has failed.
    EXPECT_TRUE(drive.GetVerdict().flash_corrupt);
    ASSERT_TRUE(flash.Pass(2, 30));
    EXPECT_EQ(Revision(drive), "1.02");  // still running what it started with
    ASSERT_TRUE(Good(Send(drive, Mode(0))));

    const emulator::Verdict v = drive.GetVerdict();
    EXPECT_EQ(v.mode, emulator::Mode::Normal);
    EXPECT_EQ(v.active, emulator::ActiveFirmware::Updated);
    EXPECT_STREQ(v.active_revision, c.revision);
    EXPECT_FALSE(v.flash_corrupt);
    // 29 erases of blocks 3 to 31 and 28 programs of blocks 3 to 30.
    EXPECT_EQ(v.commits_started, 57u);
    EXPECT_EQ(Revision(drive), c.revision);
    EXPECT_TRUE(drive.FlashHolds(image.data(), image.size()));
    // Shows that FlashHolds compares contents: the drive flashed with the second image does not
    // pass for holding the first.
    if (c.b1 == 'B') {
      EXPECT_FALSE(drive.FlashHolds(Image105().data(), Image105().size()));
    }
    // Enter, 56 writes, checksum, 29 erases, 28 programs, leave, and the two INQUIRYs sent by
    // Revision: 118 entries. An extra Send or Revision call above changes this number.
    EXPECT_EQ(drive.TraceSize(), 1u + 56 + 1 + 29 + 28 + 1 + 2);
  }
}

TEST(EmulatedDriveTest, ProtocolRefusals) {
  const std::vector<uint8_t>& image = Image105();
  struct Case {
    const char* name;
    bool download_mode;
    // Writes the whole image and has its checksum accepted before the command under test, so the
    // refusal cannot come from the missing checksum. It needs download_mode as well.
    bool checksum_first;
    Cdb cdb;
    uint32_t data_length;
    uint32_t sense;
  };
  // The write window runs from 0x30000 up to 0x1F0000. Two units at 0x1EF000 would end at
  // 0x1F1000, across its end, and 0x30800 lies half a unit off a boundary. Mask 0x18 sets bits 3
  // and 4, two valid blocks in one commit.
  const Case cases[] = {
      {"write outside download mode", false, false, WriteCdb(0x30000, 1), 4096, kSequenceError},
      {"checksum outside download mode", false, false, Checksum(0), 0, kSequenceError},
      {"erase outside download mode", false, false, Block(4, 3), 0, kSequenceError},
      {"program outside download mode", false, false, Block(2, 3), 0, kSequenceError},
      {"write below the window", true, false, WriteCdb(0x2F000, 1), 4096, kOutOfRange},
      {"write across the window's end", true, false, WriteCdb(0x1EF000, 2), 8192, kOutOfRange},
      {"write above the window", true, false, WriteCdb(0x1F0000, 1), 4096, kOutOfRange},
      {"write off a unit boundary", true, false, WriteCdb(0x30800, 1), 4096, kInvalidField},
      {"write of no units", true, false, WriteCdb(0x30000, 0), 0, kInvalidField},
      {"write with a short data phase", true, false, WriteCdb(0x30000, 2), 4096, kInvalidField},
      {"erase before the checksum", true, false, Block(4, 3), 0, kSequenceError},
      {"program before its erase", true, true, Block(2, 3), 0, kSequenceError},
      {"commit of two blocks", true, true, Commit(4, 0x18), 0, kInvalidField},
      {"commit of no block", true, true, Commit(4, 0), 0, kInvalidField},
      {"erase of block 2", true, true, Block(4, 2), 0, kInvalidField},
      {"erase of block 32", true, true, Block(4, 32), 0, kInvalidField},
      {"program of block 31", true, true, Block(2, 31), 0, kInvalidField},
      {"unknown vendor sub-code", true, true, Commit(3, 8), 0, kInvalidField},
      {"unknown mode value", false, false, Mode(2), 0, kInvalidField},
      {"enter with another model code", false, false, Mode(1, "ZD89"), 0, kInvalidField},
      {"leave with another model code", true, false, Mode(0, "XX88"), 0, kInvalidField},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedDrive drive;
    Flash flash{drive, image};
    if (c.download_mode) {
      ASSERT_TRUE(Good(Send(drive, Mode(1))));
    }
    if (c.checksum_first) {
      ASSERT_TRUE(flash.WriteAll() && flash.SendChecksum());
    }
    // One byte more than needed, so that data() points at real storage when the command has no
    // data phase.
    std::vector<uint8_t> data(c.data_length + 1);
    const CommandResult r = Send(drive, c.cdb, c.data_length ? Direction::Out : Direction::None,
                                 data.data(), c.data_length);
    EXPECT_TRUE(r.delivered);
    EXPECT_EQ(Sense(r), c.sense);
    // A refusal must leave the session as it was, neither entering nor leaving the download mode,
    // and must not touch the flash.
    EXPECT_EQ(drive.CurrentMode(),
              c.download_mode ? emulator::Mode::Download : emulator::Mode::Normal);
    EXPECT_FALSE(drive.GetVerdict().flash_corrupt);
  }
}

TEST(EmulatedDriveTest, LeavingOutsideDownloadModeChangesNothing) {
  EmulatedDrive drive;
  // Leaving succeeds without a session, but there is no committed image to start, so the original
  // firmware goes on running.
  EXPECT_TRUE(Good(Send(drive, Mode(0))));
  EXPECT_EQ(drive.GetVerdict().active, emulator::ActiveFirmware::Original);
  EXPECT_EQ(Revision(drive), "1.02");
}

TEST(EmulatedDriveTest, ChecksumMustMatchWhatWasWritten) {
  const std::vector<uint8_t>& image = Image105();
  const uint16_t sum = emulator::WordSum(image.data(), image.size());
  struct Case {
    const char* name;
    bool corrupt_in_transit;
    uint16_t checksum;
  };
  // The two cases fail from opposite sides: good data with a sum one too high, and the right sum
  // with data that changed on the way. The cast keeps sum + 1 within 16 bits.
  for (const Case& c : {Case{"wrong checksum", false, uint16_t(sum + 1)},
                        Case{"image corrupted in transit", true, sum}}) {
    SCOPED_TRACE(c.name);
    EmulatedDrive drive;
    if (c.corrupt_in_transit) {
      // Strikes the tenth write, once. The write still reports success, so the damage first shows
      // at the checksum.
      drive.AddFault({{0xCB, 1}, 10, 1, Fault::Action::CorruptData});
    }
    Flash flash{drive, image};
    ASSERT_TRUE(Good(Send(drive, Mode(1))));
    ASSERT_TRUE(flash.WriteAll());
    EXPECT_EQ(Sense(Send(drive, Checksum(c.checksum))), kChecksumMismatch);
    EXPECT_EQ(Sense(Send(drive, Block(4, 3))), kSequenceError);  // nothing is committed
    // Nothing was erased, so leaving after the mismatch returns to the original firmware and not
    // to recovery.
    ASSERT_TRUE(Good(Send(drive, Mode(0))));
    EXPECT_EQ(drive.GetVerdict().active, emulator::ActiveFirmware::Original);
    EXPECT_EQ(Revision(drive), "1.02");
    EXPECT_FALSE(drive.FlashHolds(image.data(), image.size()));
  }
}

TEST(EmulatedDriveTest, AWriteAfterTheChecksumTakesItBack) {
  EmulatedDrive drive;
  Flash flash{drive, Image105()};
  ASSERT_TRUE(Good(Send(drive, Mode(1))) && flash.WriteAll() && flash.SendChecksum());
  // The data is identical to what is already there. The acceptance lapses because of the write
  // itself, not because of a changed sum.
  ASSERT_TRUE(Good(Write(drive, 0x30000, 1, Image105().data())));
  EXPECT_EQ(Sense(Send(drive, Block(4, 3))), kSequenceError);
  // Sending the checksum again is enough, because the data written before is still held.
  EXPECT_TRUE(flash.SendChecksum());
  EXPECT_TRUE(Good(Send(drive, Block(4, 3))));
}

TEST(EmulatedDriveTest, AnIncompleteCommitLeavesTheRecoveryFirmwareUntilAWholeFlash) {
  struct Case {
    const char* name;
    // A program_last of 2 lies before the first block, so no program command is sent in that case.
    int erase_last, program_last;  // blocks reached in each pass
    bool power_cycle;              // instead of the leave command
  };
  const Case cases[] = {
      {"first pass stopped", 10, 2, false},
      {"second pass stopped", 31, 20, false},
      {"second pass stopped, then power lost", 31, 29, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedDrive drive;
    Flash flash{drive, Image105()};
    ASSERT_TRUE(Good(Send(drive, Mode(1))) && flash.WriteAll() && flash.SendChecksum());
    ASSERT_TRUE(flash.Pass(4, c.erase_last));
    ASSERT_TRUE(flash.Pass(2, c.program_last));
    if (c.power_cycle) {
      // Ends the session without the leave command; the flash must be judged the same way.
      drive.PowerCycle();
    } else {
      ASSERT_TRUE(Good(Send(drive, Mode(0))));
    }
    emulator::Verdict v = drive.GetVerdict();
    EXPECT_EQ(v.active, emulator::ActiveFirmware::Recovery);
    EXPECT_TRUE(v.flash_corrupt);
    EXPECT_EQ(Revision(drive), "1-00");
    // A session that commits nothing does not mend it.
    ASSERT_TRUE(Good(Send(drive, Mode(1))) && Good(Send(drive, Mode(0))));
    EXPECT_EQ(Revision(drive), "1-00");

    // The recovery firmware accepts the complete protocol, and a whole flash clears the corrupt
    // state.
    ASSERT_TRUE(flash.All());
    v = drive.GetVerdict();
    EXPECT_EQ(v.active, emulator::ActiveFirmware::Updated);
    EXPECT_FALSE(v.flash_corrupt);
    EXPECT_EQ(Revision(drive), "1.05");
  }
}

TEST(EmulatedDriveTest, AWholeImageWithoutTheSignatureDoesNotStart) {
  std::vector<uint8_t> image = Image105();
  // Changed before the flash, so SendChecksum sums the altered image and the drive accepts it. The
  // missing signature is noticed only when the firmware is to start, although the flash holds what
  // was sent.
  image[0] = 0x00;
  EmulatedDrive drive;
  Flash flash{drive, image};
  ASSERT_TRUE(flash.All());
  EXPECT_EQ(drive.GetVerdict().active, emulator::ActiveFirmware::Recovery);
  EXPECT_TRUE(drive.FlashHolds(image.data(), image.size()));
  EXPECT_EQ(Revision(drive), "1-00");
}

TEST(EmulatedDriveTest, ADriveConfiguredInRecoveryTakesAWholeFlash) {
  emulator::DriveConfig config;
  // Starts the drive in the state that an interrupted commit leaves behind, without playing one
  // first.
  config.flash_corrupt = true;
  EmulatedDrive drive(config);
  EXPECT_EQ(Revision(drive), "1-00");
  Flash flash{drive, Image105()};
  ASSERT_TRUE(flash.All());
  EXPECT_EQ(Revision(drive), "1.05");
}

// ---- Faults -------------------------------------------------------------------------------

TEST(EmulatedDriveTest, FaultsHitTheCommandsTheyName) {
  EmulatedDrive drive;
  // The numbers after the match are the first matching command to strike and how many to strike:
  // here the third and fourth writes.
  drive.AddFault({{0xCB, 1}, 3, 2, Fault::Action::CheckCondition, 0x03, 0x0C, 0x00});
  // An empty match counts commands of every kind, so this one strikes the second command overall.
  drive.AddFault({{}, 2, 1, Fault::Action::CheckCondition, 0x06, 0x29, 0x00});
  ASSERT_TRUE(Good(Send(drive, Mode(1))));            // command 1
  EXPECT_EQ(Sense(Send(drive, Mode(1))), 0x062900u);  // command 2, any kind
  const uint8_t* data = Image105().data();
  std::vector<uint32_t> senses;
  for (int i = 0; i < 5; ++i) senses.push_back(Sense(Write(drive, 0x30000, 1, data)));
  // Writes 3 and 4 fail and write 5 succeeds; the two mode commands did not count towards the
  // write fault.
  EXPECT_EQ(senses, (std::vector<uint32_t>{0, 0, 0x030C00, 0x030C00, 0}));
  const std::vector<emulator::TraceEntry> trace = drive.Trace();
  // Two mode commands and five writes. Entry 3 is therefore the second write, and entry 4 the
  // third, the first to fail.
  ASSERT_EQ(trace.size(), 7u);
  EXPECT_EQ(trace[3].cdb[0], 0xCB);
  EXPECT_EQ(trace[3].direction, Direction::Out);
  EXPECT_EQ(trace[3].data_length, 4096u);
  EXPECT_EQ(trace[4].sense_key, 0x03);
  drive.ClearFaults();
  EXPECT_TRUE(Good(Write(drive, 0x30000, 1, data)));
}

TEST(EmulatedDriveTest, AStalledCommandWaitsForItsReleaseThenCompletes) {
  EmulatedDrive drive;
  drive.AddFault({{0x12}, 1, 1, Fault::Action::Stall});
  // Lives on this stack and is used by the thread, so the test has to wait for the thread before
  // it returns.
  struct Shared {
    EmulatedDrive* drive;
    std::atomic<int> done{0};
    uint8_t reply[48] = {};
  } shared{&drive};
  platform::ThreadHandle thread = platform::StartThread(
      [](void* p) {
        auto* s = static_cast<Shared*>(p);
        Send(*s->drive, {0x12, 0, 0, 0, 48, 0}, Direction::In, s->reply, 48);
        s->done = 1;
      },
      &shared, nullptr);
  ASSERT_NE(thread, nullptr);
  // Waits up to about five seconds for the command to be held; the checks after it would otherwise
  // race with the start of the thread.
  for (int i = 0; i < 5000 && drive.CommandsInProgress() == 0; ++i) platform::SleepMs(1);
  EXPECT_EQ(drive.CommandsInProgress(), 1);
  EXPECT_EQ(drive.TraceSize(), 1u);  // visible in the trace while it is held
  EXPECT_EQ(shared.done, 0);
  drive.ReleaseStalls();
  EXPECT_EQ(platform::WaitForThread(thread, 10000), platform::WaitResult::Signalled);
  platform::CloseThreadHandle(thread);
  EXPECT_EQ(shared.done, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(shared.reply) + 8, 7), "ZANTHOR");
}

TEST(EmulatedDriveTest, AHeldCommandEndsAtItsAbortOrTheTransportsTimeOut) {
  struct Case {
    const char* name;
    Fault::Action action;
    bool abort_flag;  // else the transport's time-out
    bool carried_out;
  };
  const Case cases[] = {
      {"held, aborted", Fault::Action::Hold, true, false},
      {"held, timed out", Fault::Action::Hold, false, false},
      {"answers after the abort", Fault::Action::AnswerAfterAbort, true, true},
      {"answers after the time-out", Fault::Action::AnswerAfterAbort, false, true},
  };
  for (const Case& c : cases) {
    Fault hold;
    hold.match = {0xCC, 1};
    hold.action = c.action;
    // Far longer than the 5000 ms allowed below, so a quick end proves that the abort or the
    // time-out ended the hold, not the stall running out.
    hold.stall_ms = 60000;
    hold.after_abort_ms = 20;
    emulator::DriveConfig config;
    config.faults.push_back(hold);
    EmulatedDrive drive(config);
    std::atomic<bool> aborted{false};
    Cdb enter = Mode(1);
    emulator::CommandRequest request;
    request.cdb = enter.data();
    request.cdb_length = 12;
    // The drive watches this flag while it holds the command; it must outlive the call, which the
    // join below ensures.
    request.aborted = &aborted;
    if (!c.abort_flag) request.abort_after_ms = 50;
    CommandResult result;
    std::thread sender([&] { result = drive.Execute(request); });
    if (c.abort_flag) {
      // Gives the sender time to reach the hold before the abort is raised.
      platform::SleepMs(50);
      aborted = true;
    }
    const uint64_t start = platform::MonotonicMs();
    sender.join();
    EXPECT_LT(platform::MonotonicMs() - start, 5000u) << c.name;
    EXPECT_EQ(result.aborted, !c.carried_out) << c.name;
    // An answer after the abort still takes effect: the drive is in download mode although the
    // sender had given up. A caller may not conclude from an abort that nothing happened.
    EXPECT_EQ(drive.CurrentMode() == emulator::Mode::Download, c.carried_out) << c.name;
    EXPECT_EQ(drive.Trace()[0].aborted, !c.carried_out) << c.name;
    EXPECT_EQ(drive.Trace()[0].answered_after_abort, c.carried_out) << c.name;
  }
}

TEST(EmulatedDriveTest, ABoundedStallEndsByItself) {
  EmulatedDrive drive;
  // The last field is the length of the stall in milliseconds. Unlike Stall, it needs no
  // ReleaseStalls from another thread.
  drive.AddFault({{0x12}, 1, 1, Fault::Action::StallFor, 0, 0, 0, 30});
  uint8_t reply[48] = {};
  const uint64_t start = platform::MonotonicMs();
  EXPECT_TRUE(Good(Send(drive, {0x12, 0, 0, 0, 48, 0}, Direction::In, reply, 48)));
  // A lower bound only, since a busy machine may take longer.
  EXPECT_GE(platform::MonotonicMs() - start, 30u);
}

TEST(EmulatedDriveTest, ADisappearedDriveTakesNoCommandUntilItReappears) {
  EmulatedDrive drive;
  drive.AddFault({{0xCC}, 1, 1, Fault::Action::Disappear});
  EXPECT_FALSE(Send(drive, Mode(1)).delivered);
  EXPECT_FALSE(drive.Present());
  // The fault named only 0xCC, but once the drive is gone a command of another kind is not
  // delivered either.
  EXPECT_FALSE(Send(drive, {0, 0, 0, 0, 0, 0}).delivered);
  drive.Reappear();
  EXPECT_TRUE(Send(drive, Mode(1)).delivered);  // the fault took only the first
  EXPECT_EQ(drive.CurrentMode(), emulator::Mode::Download);
  const std::vector<emulator::TraceEntry> trace = drive.Trace();
  // The undelivered commands are in the trace too, marked by `delivered`.
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_FALSE(trace[0].delivered);
  EXPECT_TRUE(trace[2].delivered);
}

TEST(EmulatedDriveTest, DemoDelaysMakeAWholeFlashTakeAboutHalfAMinute) {
  const emulator::DelayProfile d = emulator::DelayProfile::Demo();
  // The same counts as a whole flash: enter and leave, 56 writes, the checksum, 29 erases and 28
  // programs, with one INQUIRY added.
  const uint32_t total = 2 * d.mode_ms + d.inquiry_ms + 56 * d.write_ms + d.checksum_ms +
                         29 * d.erase_ms + 28 * d.program_ms;
  EXPECT_GE(total, 25000u);
  EXPECT_LE(total, 35000u);
  // The two commit passes must take more than half of the time.
  EXPECT_GT(29 * d.erase_ms + 28 * d.program_ms, total / 2);
}

// ---- Inspection while commands run ----------------------------------------------------------

TEST(EmulatedDriveTest, TestsMayInspectWhileAFlashRunsOnAnotherThread) {
  EmulatedDrive drive;
  struct Shared {
    EmulatedDrive* drive;
    // -1 while the flash runs, then 1 or 0 for its result; the loop below ends on the change of
    // sign.
    std::atomic<int> ok{-1};
  } shared{&drive};
  platform::ThreadHandle thread = platform::StartThread(
      [](void* p) {
        auto* s = static_cast<Shared*>(p);
        Flash flash{*s->drive, Image105()};
        s->ok = flash.All() ? 1 : 0;
      },
      &shared, nullptr);
  ASSERT_NE(thread, nullptr);
  size_t last = 0;
  while (shared.ok < 0) {
    const size_t seen = drive.Trace().size();
    // The trace may only grow while commands run, so a smaller size would mean an inconsistent
    // snapshot.
    EXPECT_GE(seen, last);
    last = seen;
    // The results are not used. The calls are there to read the drive's state while the other
    // thread changes it.
    drive.GetVerdict();
    drive.CurrentMode();
  }
  EXPECT_EQ(platform::WaitForThread(thread, 10000), platform::WaitResult::Signalled);
  platform::CloseThreadHandle(thread);
  EXPECT_EQ(shared.ok, 1);
}

}  // namespace
