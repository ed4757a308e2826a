// The test program that runs inside the QEMU guest, as root, over the SG_IO drive letters
// and nothing else. The guest has two drives: the target model with a medium (C:) and a
// stranger without one (D:). It must find the target drive behind C:, read its identity, its
// capabilities and its event status, eject its medium, and see the vendor commands refused,
// by the drive (CHECK CONDITION) and, for a user without CAP_SYS_RAWIO, by the kernel (a
// failed pass-through). It prints one line per check and "ODFLASH-GUEST: PASS" at the end.
// Built static, so that the guest needs nothing but the kernel and this file.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/devices.h"
#include "platform/posix/rights_posix.h"
#include "platform/storage_control.h"

namespace {

using platform::DeviceHandle;
using platform::SCSI_PASS_THROUGH_DIRECT;

#pragma pack(push, 1)
struct PassThroughBlock {
  SCSI_PASS_THROUGH_DIRECT record;
  uint32_t filler;
  uint8_t sense[32];
};
#pragma pack(pop)

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

std::string Text(const uint8_t* bytes, size_t length) {
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// One command as the simulator sends it: 12 command bytes (6 for INQUIRY), the caller's
// buffer, 32 sense bytes behind the record. False when the pass-through itself failed.
bool Send(DeviceHandle drive, const uint8_t* cdb, uint8_t cdb_length, uint8_t data_in,
          void* data, uint32_t length, PassThroughBlock* block) {
  std::memset(block, 0, sizeof(*block));
  block->record.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  block->record.TargetId = 1;
  block->record.CdbLength = cdb_length;
  block->record.SenseInfoLength = sizeof(block->sense);
  block->record.DataIn = data_in;
  block->record.DataTransferLength = length;
  block->record.TimeOutValue = 30;
  block->record.DataBuffer = data;
  block->record.SenseInfoOffset = offsetof(PassThroughBlock, sense);
  std::memcpy(block->record.Cdb, cdb, cdb_length);
  uint32_t returned = 0;
  return platform::NativeDriveLetterDevices().Control(
      drive, platform::IOCTL_SCSI_PASS_THROUGH_DIRECT, block, sizeof(*block), block,
      sizeof(*block), &returned);
}

// GET EVENT STATUS NOTIFICATION for the media and busy classes; -1 when it failed, else
// the media status byte (byte 5) when the reply is of the media class.
int MediaStatus(DeviceHandle drive) {
  const uint8_t cdb[12] = {0x4A, 0x01, 0, 0, 0x50, 0, 0, 0, 8, 0, 0, 0};
  uint8_t reply[8] = {};
  PassThroughBlock block;
  if (!Send(drive, cdb, 12, platform::SCSI_IOCTL_DATA_IN, reply, sizeof(reply), &block) ||
      block.record.ScsiStatus != 0) {
    return -1;
  }
  std::printf("     event status class %02x, media status %02x\n", reply[2], reply[5]);
  return reply[2] == 4 ? reply[5] : -1;
}

bool RefusedByTheDrive(const PassThroughBlock& block) {
  const uint8_t key = block.sense[2] & 0x0F;
  const uint8_t asc = block.sense[12];
  std::printf("     status %02x, sense %x/%02x/%02x\n", block.record.ScsiStatus, key, asc,
              block.sense[13]);
  return block.record.ScsiStatus == 0x02 && key == 0x05 && asc == 0x20;
}

const uint8_t kEnterDownloadMode[12] = {0xCC, 0x01, 0x01, 0, 'Z', 'D', '8', '8', 0, 0, 0, 0};
const uint8_t kWriteChunk[12] = {0xCB, 0x01, 0, 0x03, 0x00, 0x00, 0, 0, 1, 0, 0, 0};

}  // namespace

int main() {
  platform::DriveLetterDevices& devices = platform::NativeDriveLetterDevices();
  Check(platform::MaySendVendorCommands(), "root may send vendor commands");

  DeviceHandle drive = devices.Open("\\\\.\\C:");
  Check(drive != platform::kInvalidDevice, "C: opens the first optical drive");
  if (drive == platform::kInvalidDevice) {
    std::printf("ODFLASH-GUEST: FAIL\n");
    return 1;
  }
  // D: is the second drive, a stranger without a medium: it opens all the same.
  DeviceHandle second = devices.Open("\\\\.\\D:");
  Check(second != platform::kInvalidDevice, "D: opens the second drive, which has no medium");
  DeviceHandle none = devices.Open("\\\\.\\E:");
  Check(none == platform::kInvalidDevice, "E: has no drive and does not open");

  // The inquiry data query, read as the simulator reads it.
  uint8_t reply[2048] = {};
  uint32_t returned = 0;
  const bool inquiry_ok = devices.Control(drive, platform::IOCTL_SCSI_GET_INQUIRY_DATA,
                                          nullptr, 0, reply, sizeof(reply), &returned);
  Check(inquiry_ok, "IOCTL_SCSI_GET_INQUIRY_DATA answers");
  uint32_t offset = 0;
  std::memcpy(&offset, reply + 8, 4);
  const uint8_t* unit = offset + 12 + 36 <= returned ? reply + offset + 12 : reply;
  Check((unit[0] & 0x0F) == 5, "device type 5, an optical drive");
  Check(Text(unit + 8, 8) == "ZANTHOR ", "vendor '" + Text(unit + 8, 8) + "'");
  Check(Text(unit + 16, 16) == "DVD-RW ZD-8800  ", "product '" + Text(unit + 16, 16) + "'");
  Check(Text(unit + 32, 4) == "1.02", "revision '" + Text(unit + 32, 4) + "'");

  platform::IO_SCSI_CAPABILITIES caps{};
  const bool caps_ok = devices.Control(drive, platform::IOCTL_SCSI_GET_CAPABILITIES, nullptr,
                                       0, &caps, sizeof(caps), &returned);
  std::printf("     maximum transfer %u, alignment mask %u\n", caps.MaximumTransferLength,
              caps.AlignmentMask);
  Check(caps_ok && caps.MaximumTransferLength >= 32768, "capabilities carry the queue limits");

  // The INQUIRY of the command set, through the pass-through request.
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 48, 0};
  uint8_t data[48] = {};
  PassThroughBlock block;
  Check(Send(drive, inquiry, 6, platform::SCSI_IOCTL_DATA_IN, data, sizeof(data), &block) &&
            block.record.ScsiStatus == 0 && Text(data + 8, 8) == "ZANTHOR " &&
            Text(data + 32, 4) == "1.02",
        "INQUIRY through the pass-through request");

  // Another program may have opened the tray before: close it over the medium first.
  const uint8_t load[12] = {0x1B, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0};
  Check(Send(drive, load, 12, platform::SCSI_IOCTL_DATA_OUT, nullptr, 0, &block) &&
            block.record.ScsiStatus == 0,
        "START STOP UNIT loads");
  Check(MediaStatus(drive) == 2, "event status: medium present, tray closed");

  const uint8_t eject[12] = {0x1B, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0};
  Check(Send(drive, eject, 12, platform::SCSI_IOCTL_DATA_OUT, nullptr, 0, &block) &&
            block.record.ScsiStatus == 0,
        "START STOP UNIT ejects");
  const int after = MediaStatus(drive);
  Check(after >= 0 && (after & 0x01), "event status after the eject: tray open");

  // The stock drive does not know the vendor commands: CHECK CONDITION, INVALID COMMAND
  // OPERATION CODE. The pass-through itself worked.
  Check(Send(drive, kEnterDownloadMode, 12, platform::SCSI_IOCTL_DATA_OUT, nullptr, 0,
             &block) &&
            RefusedByTheDrive(block),
        "vendor mode command refused by the drive");
  static uint8_t chunk[4096];
  Check(Send(drive, kWriteChunk, 12, platform::SCSI_IOCTL_DATA_OUT, chunk, sizeof(chunk),
             &block) &&
            RefusedByTheDrive(block),
        "vendor write command refused by the drive");

  if (second != platform::kInvalidDevice) {
    uint8_t other[2048] = {};
    const bool ok = devices.Control(second, platform::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0,
                                    other, sizeof(other), &returned);
    std::memcpy(&offset, other + 8, 4);
    const uint8_t* data2 = ok && offset + 12 + 36 <= returned ? other + offset + 12 : other;
    Check(ok && Text(data2 + 16, 16) == "DVD-ROM BX-1    ",
          "D: is the second drive, product '" + Text(data2 + 16, 16) + "'");
    Check(MediaStatus(second) == 0, "event status of D: no medium, tray closed");
    devices.Close(second);
  }

  // A plain user, holding the same open drive: the rights test says no, and the kernel
  // refuses the vendor command before it reaches the drive, while INQUIRY still passes.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(3);
    int result = 0;
    if (platform::MaySendVendorCommands()) result |= 1;
    PassThroughBlock b;
    if (Send(drive, kEnterDownloadMode, 12, platform::SCSI_IOCTL_DATA_OUT, nullptr, 0, &b)) {
      result |= 2;
    }
    uint8_t d[48] = {};
    if (!Send(drive, inquiry, 6, platform::SCSI_IOCTL_DATA_IN, d, sizeof(d), &b) ||
        b.record.ScsiStatus != 0) {
      result |= 4;
    }
    _exit(result);
  }
  int status = -1;
  const bool waited = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status);
  const int code = waited ? WEXITSTATUS(status) : -1;
  Check(code >= 0 && !(code & 1) && code != 3, "a plain user fails the rights test");
  Check(code >= 0 && !(code & 2) && code != 3,
        "a plain user's vendor command is a failed pass-through");
  Check(code >= 0 && !(code & 4) && code != 3, "a plain user's INQUIRY still passes");

  devices.Close(drive);
  std::printf("ODFLASH-GUEST: %s\n", failures == 0 ? "PASS" : "FAIL");
  return failures == 0 ? 0 : 1;
}
