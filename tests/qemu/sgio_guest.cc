// The first test program inside the QEMU guest, run as root over the SG_IO drive letters
// and nothing else. The guest has two drives: the target model with a medium (C:) and a
// stranger without one (D:). The drive-letter contract must hold for C:; the stock drive
// must refuse the vendor commands (CHECK CONDITION, the pass-through itself working); D:
// must open without a medium; and for a plain user without CAP_SYS_RAWIO the rights test
// must say no and the kernel must refuse a vendor command (a failed pass-through), while
// INQUIRY still passes; and a second program must find the drive this one holds in use.
// Prints one line per check and "ODFLASH-GUEST: PASS" at the end.
// Built static, so that the guest needs nothing but the kernel and this file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/flash_safety.h"
#include "platform/posix/flash_safety_posix.h"
#include "platform/posix/rights_posix.h"
#include "platform/storage_control.h"
#include "tests/support/drive_letter_contract.h"
#include "transport/pass_through_block.h"

namespace {

using platform::DeviceHandle;
using platform::SCSI_PASS_THROUGH_DIRECT;

using transport::PassThroughBlock;

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

std::string Text(const uint8_t* bytes, size_t length) {
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// One command as the simulator sends it; false when the pass-through itself failed.
bool Send(DeviceHandle drive, const uint8_t* cdb, uint8_t cdb_length, uint8_t data_in, void* data,
          uint32_t length, PassThroughBlock* block) {
  std::memset(block, 0, sizeof(*block));
  block->Spt.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  block->Spt.TargetId = 1;
  block->Spt.CdbLength = cdb_length;
  block->Spt.SenseInfoLength = sizeof(block->SenseBuffer);
  block->Spt.DataIn = data_in;
  block->Spt.DataTransferLength = length;
  block->Spt.TimeOutValue = 30;
  block->Spt.DataBuffer = data;
  block->Spt.SenseInfoOffset = transport::kPassThroughSenseOffset;
  std::memcpy(block->Spt.Cdb, cdb, cdb_length);
  uint32_t returned = 0;
  return platform::NativeDriveLetterDevices().Control(
      drive, platform::IOCTL_SCSI_PASS_THROUGH_DIRECT, block, sizeof(*block), block, sizeof(*block),
      &returned);
}

bool RefusedByTheDrive(const PassThroughBlock& block) {
  const uint8_t key = block.SenseBuffer[2] & 0x0F;
  const uint8_t asc = block.SenseBuffer[12];
  std::printf("     status %02x, sense %x/%02x/%02x\n", block.Spt.ScsiStatus, key, asc,
              block.SenseBuffer[13]);
  return block.Spt.ScsiStatus == 0x02 && key == 0x05 && asc == 0x20;
}

const uint8_t kInquiry[6] = {0x12, 0, 0, 0, 48, 0};
const uint8_t kLoad[12] = {0x1B, 0, 0, 0, 0x03};
const uint8_t kEventStatus[12] = {0x4A, 0x01, 0, 0, 0x50, 0, 0, 0, 8};
const uint8_t kEnterDownloadMode[12] = {0xCC, 0x01, 0x01, 0, 'Z', 'D', '8', '8'};
const uint8_t kWriteChunk[12] = {0xCB, 0x01, 0, 0x03, 0x00, 0x00, 0, 0, 1};

}  // namespace

int main() {
  platform::DriveLetterDevices& devices = platform::NativeDriveLetterDevices();
  // As the program does: every device node opened is locked for the run.
  platform::InstallFlashSafety(&platform::NativeFlashSafety());
  Check(platform::MaySendVendorCommands(), "root may send vendor commands");

  DeviceHandle drive = devices.Open("\\\\.\\C:");
  Check(drive != platform::kInvalidDevice, "C: opens the first optical drive");
  if (drive == platform::kInvalidDevice) {
    std::printf("ODFLASH-GUEST: FAIL\n");
    return 1;
  }
  // The program before this one may have opened the tray: close it over the medium.
  PassThroughBlock block;
  Check(Send(drive, kLoad, 12, platform::SCSI_IOCTL_DATA_OUT, nullptr, 0, &block) &&
            block.Spt.ScsiStatus == 0,
        "START STOP UNIT loads the medium");

  const test_support::ContractDrive target = {"\\\\.\\C:", "\\\\.\\E:", "ZANTHOR ",
                                              "DVD-RW ZD-8800  ", "1.02"};
  for (const test_support::ContractCheck& check :
       test_support::CheckDriveLetterContract(devices, target)) {
    Check(check.ok, "contract: " + check.what);
  }

  // The stock drive does not know the vendor commands: CHECK CONDITION, INVALID COMMAND
  // OPERATION CODE. The pass-through itself worked.
  Check(Send(drive, kEnterDownloadMode, 12, platform::SCSI_IOCTL_DATA_OUT, nullptr, 0, &block) &&
            RefusedByTheDrive(block),
        "vendor mode command refused by the drive");
  static uint8_t chunk[4096];
  Check(Send(drive, kWriteChunk, 12, platform::SCSI_IOCTL_DATA_OUT, chunk, sizeof(chunk), &block) &&
            RefusedByTheDrive(block),
        "vendor write command refused by the drive");

  // D: is the second drive, a stranger without a medium: it opens all the same.
  DeviceHandle second = devices.Open("\\\\.\\D:");
  Check(second != platform::kInvalidDevice, "D: opens the second drive, which has no medium");
  if (second != platform::kInvalidDevice) {
    uint8_t data[48] = {};
    const bool sent =
        Send(second, kInquiry, 6, platform::SCSI_IOCTL_DATA_IN, data, sizeof(data), &block);
    Check(sent && Text(data + 16, 16) == "DVD-ROM BX-1    ",
          "D: is the second drive, product '" + Text(data + 16, 16) + "'");
    uint8_t events[8] = {};
    Check(Send(second, kEventStatus, 12, platform::SCSI_IOCTL_DATA_IN, events, sizeof(events),
               &block) &&
              events[2] == 4 && events[5] == 0,
          "event status of D: no medium, tray closed");
    devices.Close(second);
  }

  // A plain user, holding the same open drive.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(8);
    int result = 0;
    if (platform::MaySendVendorCommands()) result |= 1;
    PassThroughBlock b;
    if (Send(drive, kEnterDownloadMode, 12, platform::SCSI_IOCTL_DATA_OUT, nullptr, 0, &b)) {
      result |= 2;
    }
    uint8_t d[48] = {};
    if (!Send(drive, kInquiry, 6, platform::SCSI_IOCTL_DATA_IN, d, sizeof(d), &b) ||
        b.Spt.ScsiStatus != 0) {
      result |= 4;
    }
    _exit(result);
  }
  int status = -1;
  const bool waited = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status);
  const int code = waited ? WEXITSTATUS(status) : 8;
  Check(code < 8 && !(code & 1), "a plain user fails the rights test");
  Check(code < 8 && !(code & 2), "a plain user's vendor command is a failed pass-through");
  Check(code < 8 && !(code & 4), "a plain user's INQUIRY still passes");

  // A second program: a process with a flash safety of its own (the fork's copy of ours
  // would think it held the lock already) must not open the drive this one holds.
  std::fflush(stdout);
  const pid_t second_program = fork();
  if (second_program == 0) {
    std::vector<std::string> notices;
    platform::PosixFlashSafetyConfig config = platform::SystemFlashSafetyConfig();
    config.notice = [&notices](const std::string& line) { notices.push_back(line); };
    auto own = platform::NewPosixFlashSafety(config);
    platform::InstallFlashSafety(own.get());
    const DeviceHandle again = devices.Open("\\\\.\\C:");
    const bool told = notices.size() == 1 && notices[0].find("/dev/sr0") != std::string::npos;
    _exit(again == platform::kInvalidDevice ? (told ? 0 : 2) : 1);
  }
  const bool second_waited = second_program > 0 &&
                             waitpid(second_program, &status, 0) == second_program &&
                             WIFEXITED(status);
  const int second_code = second_waited ? WEXITSTATUS(status) : 8;
  Check(second_code != 1 && second_code != 8, "a second program cannot open the drive held here");
  Check(second_code == 0, "the second program is told /dev/sr0 is in use");

  devices.Close(drive);
  std::printf("ODFLASH-GUEST: %s\n", failures == 0 ? "PASS" : "FAIL");
  return failures == 0 ? 0 : 1;
}
