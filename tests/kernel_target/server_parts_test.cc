// The server's small parts whose mistakes the kernel would not forgive: the data direction
// of each command (the ring does not carry it), which uio device is the backstore's, and
// the trace lines the guest scripts read field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/emulated_drive.h"
#include "emulator/kernel_target/data_direction.h"
#include "emulator/kernel_target/trace_file.h"
#include "emulator/kernel_target/uio_device.h"

namespace {

using emulator::Direction;

TEST(DataDirectionTest, EachCommandMovesItsDataOneWay) {
  struct Case {
    std::vector<uint8_t> cdb;
    uint64_t length;
    Direction direction;
  };
  const Case cases[] = {
      {{0xCB, 1}, 32768, Direction::Out},  // the image goes to the drive
      {{0xCB, 2}, 0, Direction::None},
      {{0xCB, 4}, 512, Direction::None},  // a commit never takes data, whatever the buffers
      {{0xCC, 1}, 0, Direction::None},
      {{0x12, 0}, 96, Direction::In},
      {{0x4A, 1}, 8, Direction::In},
      {{0x55, 0x10}, 24, Direction::Out},
      {{0x2A, 0}, 2048, Direction::Out},
      {{0x28, 0}, 2048, Direction::In},
      {{0x00, 0}, 0, Direction::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kernel_target::DirectionOf(c.cdb.data(), c.length), c.direction)
        << std::hex << int(c.cdb[0]) << "." << int(c.cdb[1]);
  }
}

TEST(UioNameTest, OnlyTheBackstoresOwnDeviceIsTaken) {
  struct Case {
    const char* uio_name;
    bool matches;
  };
  const Case cases[] = {
      {"tcm-user/0/zd/odflash/zd", true},
      {"tcm-user/12/zd/", true},
      {"tcm-user/0/zd2/odflash/zd2", false},  // a name that begins like it
      {"tcm-user/0/z/odflash/zd", false},
      {"tcm-user/0/zd", false},
      {"uio_pci_generic", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kernel_target::UioNameIsBackstore(c.uio_name, "zd"), c.matches) << c.uio_name;
  }
}

TEST(TraceTextTest, OneLineOfTabSeparatedFieldsPerEntry) {
  std::vector<emulator::TraceEntry> trace(4);
  const uint8_t write[10] = {0xCB, 1, 0, 3, 0, 0, 0, 0, 8, 0};
  std::copy(write, write + 10, trace[0].cdb);
  trace[0].cdb_length = 10;
  trace[0].direction = Direction::Out;
  trace[0].data_length = 32768;
  trace[0].scsi_status = 2;
  trace[0].sense_key = 3;
  trace[0].asc = 0x0C;
  trace[0].aborted = true;
  trace[1].kind = emulator::TraceKind::AbortTask;
  trace[1].tasks = 1;
  trace[2].kind = emulator::TraceKind::LunReset;
  trace[3].cdb_length = 6;
  trace[3].answered_after_abort = true;
  EXPECT_EQ(kernel_target::TraceText(trace),
            "command\tCB 01 00 03 00 00 00 00 08 00\tout\t32768\t02\t03/0C/00\taborted\n"
            "abort-task\t1\n"
            "lun-reset\t0\n"
            "command\t00 00 00 00 00 00\tnone\t0\t00\t00/00/00\tanswered-after-abort\n");
}

}  // namespace
