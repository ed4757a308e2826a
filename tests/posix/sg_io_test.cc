// The SG_IO drive letters: the pure pieces (letter mapping, SG_IO header, results, replies,
// sysfs numbers) and the requests on descriptors that are not SCSI devices. The real kernel
// path runs in the QEMU integration test.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/sg_io_posix.h"
#include "transport/pass_through_block.h"

namespace {

using platform::SCSI_PASS_THROUGH_DIRECT;

using transport::PassThroughBlock;
constexpr uint32_t kSenseOffset = transport::kPassThroughSenseOffset;

// The record as it stands passes BuildSgIoHeader's checks, so each test changes just the field it
// is about. The braces zero what is not set here, ScsiStatus and the rest of the Cdb included.
SCSI_PASS_THROUGH_DIRECT Block(uint8_t data_in, uint32_t length, void* buffer) {
  SCSI_PASS_THROUGH_DIRECT b{};
  b.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  b.CdbLength = 12;
  b.SenseInfoLength = 32;
  b.DataIn = data_in;
  b.DataTransferLength = length;
  b.TimeOutValue = 108000;
  b.DataBuffer = buffer;
  b.SenseInfoOffset = kSenseOffset;
  b.Cdb[0] = 0xCB;
  return b;
}

// Only the exact form \\.\X: is a drive letter, in either case, and C is index 0: Z is 25 - 2 =
// 23. A and B have no index, and a trailing backslash, a missing colon or a null name gives -1.
TEST(DriveLetterTest, NamesMapToLetterIndices) {
  const struct {
    const char* name;
    int index;
  } cases[] = {
      {"\\\\.\\C:", 0},  {"\\\\.\\D:", 1},  {"\\\\.\\Z:", 23}, {"\\\\.\\e:", 2},
      {"\\\\.\\A:", -1}, {"\\\\.\\B:", -1}, {"C:", -1},        {"\\\\.\\C:\\", -1},
      {"\\\\.\\CD", -1}, {"\\\\.\\", -1},   {"", -1},          {nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(platform::DriveLetterIndex(c.name), c.index);
  }
}

// A name counts when it is "sr" and a plain decimal number: "sr" alone, "sr1a" and "sr01" drop
// out. The order is by number, not by text, which would put sr10 before sr2.
TEST(DriveLetterTest, OpticalDrivesAreOrderedByNumberAndLimitedToTheLetters) {
  EXPECT_EQ(platform::OpticalDriveNames(
                {"sg0", "sr10", "sr2", ".", "sr0", "sr", "sr1a", "sr01", "tty", "sr1", "srx"}),
            (std::vector<std::string>{"sr0", "sr1", "sr2", "sr10"}));

  std::vector<std::string> many;
  // The names go in from sr29 down to sr0, so the cut to 24 letters (C to Z) must come after the
  // sorting. Cutting first would keep sr29 to sr6.
  for (int i = 29; i >= 0; --i) many.push_back("sr" + std::to_string(i));
  const std::vector<std::string> names = platform::OpticalDriveNames(many);
  ASSERT_EQ(names.size(), 24u);
  EXPECT_EQ(names.front(), "sr0");
  EXPECT_EQ(names.back(), "sr23");
}

TEST(DriveLetterTest, ANameThatIsNoBlockDeviceDoesNotOpen) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/odflash-dev-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fake = std::string(dir) + "/sr0";
  const int fd = open(fake.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  auto devices = platform::NewSgIoDriveLetterDevices(dir);
  EXPECT_EQ(devices->Open("\\\\.\\C:"), platform::kInvalidDevice);  // a regular file
  EXPECT_EQ(devices->Open("\\\\.\\D:"), platform::kInvalidDevice);  // no second drive
  EXPECT_EQ(devices->Open("\\\\.\\A:"), platform::kInvalidDevice);
  // A start value other than 0 shows that the failing request itself sets the count to 0.
  uint32_t returned = 7;
  EXPECT_FALSE(devices->Control(platform::kInvalidDevice, platform::IOCTL_SCSI_GET_CAPABILITIES,
                                nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(returned, 0u);
  // rmdir removes only an empty directory, so the file has to go first.
  unlink(fake.c_str());
  rmdir(dir);
}

// Block device nodes of the loop driver stand in for optical drives: they open, refuse
// SG_IO and have queue limits in sysfs. Making the nodes needs root.
class DriveLetterNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(mkdtemp(dir_), nullptr);
    // A skip here leaves out the test body but TearDown still runs, so a node made before the
    // other one failed is removed too.
    if (!Node("sr0", 0) || !Node("sr1", 1)) GTEST_SKIP() << "cannot make device nodes here";
  }
  void TearDown() override {
    // All three names are tried whatever the test made or already removed; unlink on a missing
    // name merely fails, and its result is not needed.
    for (const char* name : {"sr0", "sr1", "sr2"}) unlink(Path(name).c_str());
    rmdir(dir_);
  }
  std::string Path(const char* name) const { return std::string(dir_) + "/" + name; }
  bool Node(const char* name, unsigned loop) const {
    // Major number 7 is the loop driver and the minor is the loop device's number, so sr1 is 7:1,
    // the entry whose sysfs limits are read below.
    return mknod(Path(name).c_str(), S_IFBLK | 0600, makedev(7, loop)) == 0;
  }
  char dir_[32] = "/tmp/odflash-nodes-XXXXXX";
};

TEST_F(DriveLetterNodesTest, LettersKeepTheirDrivesForTheWholeRun) {
  auto devices = platform::NewSgIoDriveLetterDevices(dir_);
  platform::DeviceHandle c = devices->Open("\\\\.\\C:");
  ASSERT_NE(c, platform::kInvalidDevice);
  devices->Close(c);

  // The first drive goes away and a new one appears: C: does not pass to the second drive,
  // and the newcomer gets no letter.
  unlink(Path("sr0").c_str());
  // A fresh listing at this point would hold sr1 and sr2, and C: would open sr1, another drive
  // than the one it named before. The three opens below tell the two behaviours apart.
  ASSERT_TRUE(Node("sr2", 2));
  EXPECT_EQ(devices->Open("\\\\.\\C:"), platform::kInvalidDevice);
  platform::DeviceHandle d = devices->Open("\\\\.\\D:");
  ASSERT_NE(d, platform::kInvalidDevice);
  EXPECT_EQ(devices->Open("\\\\.\\E:"), platform::kInvalidDevice);

  // The queue limits come from sysfs; SG_IO is refused by a device that is not SCSI.
  platform::IO_SCSI_CAPABILITIES caps{};
  uint32_t returned = 0;
  ASSERT_TRUE(devices->Control(d, platform::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &caps,
                               sizeof(caps), &returned));
  EXPECT_EQ(returned, sizeof(caps));
  // The expected limits are read from the running kernel because they differ between machines.
  // They belong to 7:1, the node behind D:. max_sectors_kb counts KiB, hence the factor 1024,
  // while dma_alignment is already a mask.
  uint64_t kib = 0, alignment = 0;
  std::ifstream("/sys/dev/block/7:1/queue/max_sectors_kb") >> kib;
  std::ifstream("/sys/dev/block/7:1/queue/dma_alignment") >> alignment;
  EXPECT_EQ(caps.MaximumTransferLength, kib * 1024u);
  EXPECT_EQ(caps.AlignmentMask, alignment);
  uint8_t reply[2048];
  EXPECT_FALSE(devices->Control(d, platform::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, reply,
                                sizeof(reply), &returned));
  // A control code that is not one of the known requests fails as well.
  EXPECT_FALSE(devices->Control(d, 0x12345, nullptr, 0, reply, sizeof(reply), &returned));
  devices->Close(d);
}

// The header's time-out is an unsigned int of milliseconds. 4294967 s still fits as 4294967000,
// but 4294968 s would wrap round to 704 ms and end a long command almost at once, so larger values
// stop at UINT_MAX.
TEST(SgIoHeaderTest, TimeOutInMillisecondsIsHeldToTheField) {
  const struct {
    uint32_t seconds;
    uint32_t ms;
  } cases[] = {
      {0, 0},
      {5, 5000},
      {108000, 108000000u},
      {4294967, 4294967000u},
      {4294968, UINT_MAX},
      {UINT32_MAX, UINT_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::TimeoutMsFromSeconds(c.seconds), c.ms);
}

// A transfer of length 0 has no direction and no buffer, whatever DataIn says: the last two cases
// pass a real buffer and still expect SG_DXFER_NONE and a null pointer.
TEST(SgIoHeaderTest, HeaderCarriesTheCallersBufferDirectionAndCommand) {
  uint8_t data[64];
  uint8_t sense[32];
  const struct {
    uint8_t data_in;
    uint32_t length;
    int direction;
  } cases[] = {
      {platform::SCSI_IOCTL_DATA_IN, 48, SG_DXFER_FROM_DEV},
      {platform::SCSI_IOCTL_DATA_OUT, 64, SG_DXFER_TO_DEV},
      {platform::SCSI_IOCTL_DATA_OUT, 0, SG_DXFER_NONE},
      {platform::SCSI_IOCTL_DATA_IN, 0, SG_DXFER_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    SCSI_PASS_THROUGH_DIRECT block = Block(c.data_in, c.length, data);
    // Left uninitialised on purpose of the check: the values compared below can only come from
    // BuildSgIoHeader. The header holds pointers to the data, command and sense bytes, so these
    // must live as long as it is used.
    sg_io_hdr_t header;
    ASSERT_TRUE(platform::BuildSgIoHeader(block, sense, sizeof(sense), &header));
    EXPECT_EQ(header.interface_id, 'S');
    EXPECT_EQ(header.dxfer_direction, c.direction);
    EXPECT_EQ(header.dxfer_len, c.length);
    EXPECT_EQ(header.dxferp, c.length ? static_cast<void*>(data) : nullptr);
    EXPECT_EQ(header.cmd_len, 12);
    EXPECT_EQ(header.cmdp[0], 0xCB);
    EXPECT_EQ(header.sbp, sense);
    EXPECT_EQ(header.mx_sb_len, 32);
    EXPECT_EQ(header.timeout, 108000000u);
  }
}

TEST(SgIoHeaderTest, CommandLengthOutsideTheCdbAndSenseBeyondTheBufferAreBounded) {
  uint8_t sense[18];
  sg_io_hdr_t header;
  SCSI_PASS_THROUGH_DIRECT block = Block(platform::SCSI_IOCTL_DATA_IN, 0, nullptr);
  // A command has 1 to 16 bytes, the size of the Cdb field. 0 and 17 are the nearest lengths
  // outside that range, and 255 is the largest the field can hold.
  for (uint8_t length : {uint8_t{0}, uint8_t{17}, uint8_t{255}}) {
    block.CdbLength = length;
    EXPECT_FALSE(platform::BuildSgIoHeader(block, sense, sizeof(sense), &header));
  }
  block.CdbLength = 16;
  block.SenseInfoLength = 200;
  ASSERT_TRUE(platform::BuildSgIoHeader(block, sense, sizeof(sense), &header));
  // The sense length is the smaller of what the block asks for and what the buffer holds: 200
  // against 18 gives 18. The kernel writes up to this many bytes through sbp.
  EXPECT_EQ(header.mx_sb_len, sizeof(sense));
}

// The room is the smaller of SenseInfoLength and what is left of the block after the offset: at 70
// of 80 bytes only 10 remain. Offsets 0 and 20 point into the request record, which sense data
// must not overwrite. With 0xFFFFFFF0 a 32-bit sum of offset and length would wrap to 16 and look
// as if it fitted, yet the room is 0.
TEST(SgIoResultTest, SenseRoomLiesBehindTheRecordInsideTheBlock) {
  const struct {
    uint32_t offset;
    uint8_t length;
    uint32_t block_length;
    uint32_t room;
  } cases[] = {
      {48, 32, 80, 32}, {48, 16, 80, 16}, {48, 0, 80, 0}, {70, 32, 80, 10},
      {80, 32, 80, 0},  {20, 32, 80, 0},  {0, 32, 80, 0}, {0xFFFFFFF0u, 32, 80, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    SCSI_PASS_THROUGH_DIRECT block = Block(0, 0, nullptr);
    block.SenseInfoOffset = c.offset;
    block.SenseInfoLength = c.length;
    EXPECT_EQ(platform::SenseRoom(block, c.block_length), c.room);
  }
}

TEST(SgIoResultTest, StatusSenseAndLengthAreWrittenWithinTheBlock) {
  struct {
    PassThroughBlock block;
    uint8_t guard[16];
  } area;
  // The fill comes before the record is set, so the sense buffer and the guard behind the block
  // keep 0xEE and any byte written outside the allowed range shows.
  std::memset(&area, 0xEE, sizeof(area));
  area.block.Spt = Block(platform::SCSI_IOCTL_DATA_IN, 48, nullptr);
  area.block.Spt.SenseInfoLength = 16;

  uint8_t sense[40];
  // Each sense byte has its own value, 0x70 plus its index, so a copy from the wrong place would
  // be noticed.
  for (int i = 0; i < 40; ++i) sense[i] = static_cast<uint8_t>(0x70 + i);
  sg_io_hdr_t header{};
  header.status = 0x02;
  header.sb_len_wr = 18;  // more than the block asked for
  header.resid = 12;
  const uint32_t used =
      platform::StoreSgIoResult(header, sense, &area.block.Spt, sizeof(PassThroughBlock));
  // The result is the number of bytes of the block in use, up to the end of the requested sense
  // bytes: 18 were delivered, but only 16 were asked for.
  EXPECT_EQ(used, kSenseOffset + 16u);
  EXPECT_EQ(area.block.Spt.ScsiStatus, 0x02);
  // resid is the part that was not transferred: 48 - 12 = 36.
  EXPECT_EQ(area.block.Spt.DataTransferLength, 36u);
  EXPECT_EQ(std::memcmp(area.block.SenseBuffer, sense, 16), 0);
  EXPECT_EQ(area.block.SenseBuffer[16], 0xEE);  // past SenseInfoLength: untouched
  for (uint8_t b : area.guard) EXPECT_EQ(b, 0xEE);

  // A short reply clears the rest of the requested sense bytes; a resid larger than the
  // transfer leaves the length as it was.
  area.block.Spt.SenseInfoLength = 32;
  header.status = 0;
  // This second call works on the same block. Sense byte 2 still holds 0x72 from the first call
  // and bytes 16 to 31 hold 0xEE, so the zeros expected below prove the clearing.
  header.sb_len_wr = 2;
  // The length is 36 by now, and subtracting 1000 from it would wrap to a huge unsigned value.
  header.resid = 1000;
  platform::StoreSgIoResult(header, sense, &area.block.Spt, sizeof(PassThroughBlock));
  EXPECT_EQ(area.block.SenseBuffer[1], 0x71);
  EXPECT_EQ(area.block.SenseBuffer[2], 0);
  EXPECT_EQ(area.block.SenseBuffer[31], 0);
  EXPECT_EQ(area.block.Spt.DataTransferLength, 36u);
  for (uint8_t b : area.guard) EXPECT_EQ(b, 0xEE);
}

// An answer needs host_status 0 and a driver_status of 0 or 0x08. The latter only says that sense
// data came along, so a command the drive itself rejected still counts as carried out.
TEST(SgIoResultTest, OnlyAnAnswerFromTheDriveCountsAsCarriedOut) {
  const struct {
    unsigned short host;
    unsigned short driver;
    bool reached;
  } cases[] = {
      {0, 0, true},      // GOOD or any SCSI status
      {0, 0x08, true},   // with sense data
      {0x01, 0, false},  // no connection
      {0x03, 0, false},  // time-out at the host adapter
      {0x07, 0, false},  // host adapter error
      {0, 0x06, false},  // the driver's own time-out
      {0, 0x04, false},  // driver error
  };
  for (const auto& c : cases) {
    sg_io_hdr_t header{};
    header.host_status = c.host;
    header.driver_status = c.driver;
    EXPECT_EQ(platform::SgIoReachedDevice(header), c.reached) << c.host << "/" << c.driver;
  }
}

// Reads the reply as the simulator does: the first bus entry's offset, INQUIRY at +12.
TEST(InquiryDataReplyTest, ReplyNamesOneBusOneUnitAndItsInquiryBytes) {
  uint8_t inquiry[96];
  for (int i = 0; i < 96; ++i) inquiry[i] = static_cast<uint8_t>(i + 5);
  uint8_t reply[2048];
  std::memset(reply, 0xEE, sizeof(reply));
  const uint32_t length = platform::BuildInquiryDataReply(inquiry, 96, reply, sizeof(reply));
  // 24 bytes of bus and unit records come before the 96 INQUIRY bytes, 120 in all.
  ASSERT_EQ(length, 24u + 96u);
  EXPECT_EQ(reply[0], 1);  // buses
  EXPECT_EQ(reply[4], 1);  // logical units of the first bus
  uint32_t offset;
  std::memcpy(&offset, reply + 8, 4);
  // This check is fatal because the following lines use the offset as an index into the reply.
  ASSERT_LT(offset + 12u, length);
  EXPECT_EQ(std::memcmp(reply + offset + 12, inquiry, 96), 0);
  uint32_t unit_length;
  std::memcpy(&unit_length, reply + offset + 4, 4);
  EXPECT_EQ(unit_length, 96u);
  EXPECT_EQ(reply[length], 0xEE);

  // One byte too few, 119 for 120, gives 0 and not a shortened reply.
  EXPECT_EQ(platform::BuildInquiryDataReply(inquiry, 96, reply, 24u + 95u), 0u);
  EXPECT_EQ(platform::BuildInquiryDataReply(inquiry, 96, nullptr, 2048), 0u);
}

// A sysfs number is digits with at most a closing newline. A sign or a leading space, which
// strtoull would accept, is refused, as is a value beyond 64 bits.
TEST(CapabilitiesTest, QueueLimitsBecomeTransferLengthAndAlignment) {
  const struct {
    const char* text;
    bool ok;
    uint64_t value;
  } numbers[] = {
      {"1280\n", true, 1280}, {"3", true, 3},   {"0\n", true, 0},
      {"", false, 0},         {"\n", false, 0}, {"12a", false, 0},
      {"-1", false, 0},       {" 5", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const auto& n : numbers) {
    uint64_t value = 0;
    EXPECT_EQ(platform::ParseSysfsNumber(n.text, &value), n.ok) << n.text;
    // The value is compared only after a success; nothing is asked of it when parsing fails.
    if (n.ok) {
      EXPECT_EQ(value, n.value);
    }
  }

  const platform::IO_SCSI_CAPABILITIES caps = platform::BuildCapabilities(1280u * 1024u, 3);
  EXPECT_EQ(caps.Length, 24u);
  EXPECT_EQ(caps.MaximumTransferLength, 1310720u);
  EXPECT_EQ(caps.AlignmentMask, 3u);
  // The low 32 bits of 2^40 are all zero, so plain truncation would report a maximum transfer of 0
  // bytes. The value is held at the field's maximum instead.
  EXPECT_EQ(platform::BuildCapabilities(1ull << 40, 0).MaximumTransferLength, UINT32_MAX);

  // BLKSECTGET on /dev/sr* counts 512-byte sectors in an unsigned short.
  EXPECT_EQ(platform::BlockDeviceSectorsToBytes(2560), 1310720u);
  // 65535 is the most an unsigned short can report: 65535 * 512 = 33553920 bytes.
  EXPECT_EQ(platform::BlockDeviceSectorsToBytes(65535), 33553920u);
}

// A descriptor that is no SCSI device refuses every request, as a refused DeviceIoControl.
TEST(SgIoRequestTest, RequestsOnANonScsiDescriptorFail) {
  // /dev/null opens without special rights but does not know SG_IO, so the requests fail with no
  // drive involved.
  const int fd = open("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  uint8_t data[48] = {};
  PassThroughBlock block{};
  block.Spt = Block(platform::SCSI_IOCTL_DATA_IN, sizeof(data), data);
  block.Spt.Cdb[0] = 0x12;
  block.Spt.CdbLength = 6;
  uint32_t returned = 99;
  EXPECT_FALSE(
      platform::PassThroughDirectOnFd(fd, &block, sizeof(block), &block, sizeof(block), &returned));
  EXPECT_EQ(returned, 0u);
  // No drive answered, so the status keeps the zero it started with.
  EXPECT_EQ(block.Spt.ScsiStatus, 0);
  // Blocks shorter than the record are refused before anything is sent.
  EXPECT_FALSE(platform::PassThroughDirectOnFd(fd, &block, 20, &block, sizeof(block), &returned));
  EXPECT_FALSE(platform::PassThroughDirectOnFd(fd, &block, sizeof(block), &block, 20, &returned));

  uint8_t reply[2048];
  EXPECT_FALSE(platform::QueryInquiryDataOnFd(fd, reply, sizeof(reply), &returned));
  platform::IO_SCSI_CAPABILITIES caps;
  EXPECT_FALSE(platform::QueryCapabilitiesOnFd(fd, &caps, sizeof(caps), &returned));
  EXPECT_FALSE(platform::QueryCapabilitiesOnFd(fd, &caps, 20, &returned));
  close(fd);
}

}  // namespace
