/*
 * Puts a drive-letter back end through one fixed run of requests and records expectations, met or
 * not, as entries with a description. Run opens the drive's letter, and the checks that follow
 * share that handle and one request block. Send refills the block for each pass-through, and the
 * checks read status and sense from it before the next Send. The order matters: the closed tray
 * must be seen before the eject, and the open tray after it.
 */
#include "tests/support/drive_letter_contract.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/storage_control.h"

namespace test_support {
namespace {

using platform::DeviceHandle;
using platform::SCSI_PASS_THROUGH_DIRECT;

#pragma pack(push, 1)
// The simulator's block, with guard bytes behind it that no back end may touch.
struct GuardedBlock {
  SCSI_PASS_THROUGH_DIRECT record;
  uint32_t filler;
  uint8_t sense[32];
  uint8_t guard[16];
};
#pragma pack(pop)
// The lengths given to Control stop where the guard begins, so a back end that keeps to them
// leaves the guard as it was.
constexpr uint32_t kBlockLength = offsetof(GuardedBlock, guard);
constexpr uint8_t kGuard = 0xA5;

// INQUIRY fields have no terminator and are padded with spaces, so the length is explicit and the
// padding stays in the string that is compared.
std::string Text(const uint8_t* bytes, size_t length) {
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// "label 'bytes'", put together piece by piece.
std::string Quoted(const char* label, const uint8_t* bytes, size_t length) {
  std::string what(label);
  what.append(" '");
  what.append(reinterpret_cast<const char*>(bytes), length);
  what.push_back('\'');
  return what;
}

class Checker {
 public:
  Checker(platform::DriveLetterDevices& devices, const ContractDrive& drive)
      : devices_(devices), drive_(drive) {}

  std::vector<ContractCheck> Run() {
    DeviceHandle absent = devices_.Open(drive_.absent_letter);
    Check(absent == platform::kInvalidDevice, "a letter without a drive does not open");
    if (absent != platform::kInvalidDevice) devices_.Close(absent);
    handle_ = devices_.Open(drive_.letter);
    Check(handle_ != platform::kInvalidDevice, "the drive's letter opens");
    // The later checks need the handle, so this is the one failure that ends the run early.
    if (handle_ == platform::kInvalidDevice) return checks_;
    InquiryData();
    Capabilities();
    PassThroughInquiry();
    // Bit 0 of the status byte is an open tray and bit 1 a medium present, so 2 means loaded and
    // closed.
    Check(MediaStatus() == 2, "event status: a medium in a closed tray");
    const uint8_t eject[12] = {0x1B, 0, 0, 0, 0x02};
    Check(
        Send(eject, 12, platform::SCSI_IOCTL_DATA_OUT, nullptr, 0) && block_.record.ScsiStatus == 0,
        "START STOP UNIT ejects");
    const int after = MediaStatus();
    // The sign is tested first because -1, the failure value, has bit 0 set too and would pass for
    // an open tray.
    Check(after >= 0 && (after & 0x01), "event status after the eject: tray open");
    Refusal();
    devices_.Close(handle_);
    return checks_;
  }

 private:
  void Check(bool ok, const std::string& what) { checks_.push_back({ok, what}); }

  bool Send(const uint8_t* cdb, uint8_t cdb_length, uint8_t data_in, void* data, uint32_t length) {
    // Clearing the whole block keeps the status and sense of the last command from being read as
    // this one's. The guard is filled afterwards, or this would wipe it.
    std::memset(&block_, 0, sizeof(block_));
    std::memset(block_.guard, kGuard, sizeof(block_.guard));
    block_.record.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    block_.record.TargetId = 1;
    block_.record.CdbLength = cdb_length;
    block_.record.SenseInfoLength = sizeof(block_.sense);
    block_.record.DataIn = data_in;
    block_.record.DataTransferLength = length;
    block_.record.TimeOutValue = 30;
    block_.record.DataBuffer = data;
    block_.record.SenseInfoOffset = offsetof(GuardedBlock, sense);
    // The caller keeps cdb_length within the record's Cdb array; the commands here use 6 and 12
    // bytes.
    std::memcpy(block_.record.Cdb, cdb, cdb_length);
    uint32_t returned = 0;
    const bool ok = devices_.Control(handle_, platform::IOCTL_SCSI_PASS_THROUGH_DIRECT, &block_,
                                     kBlockLength, &block_, kBlockLength, &returned);
    bool guard_intact = true;
    for (uint8_t b : block_.guard) guard_intact = guard_intact && b == kGuard;
    if (!guard_intact) Check(false, "a pass-through wrote past its block");
    return ok;
  }

  void InquiryData() {
    uint8_t reply[2048] = {};
    uint32_t returned = 0;
    const bool ok = devices_.Control(handle_, platform::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0,
                                     reply, sizeof(reply), &returned);
    Check(ok && returned <= sizeof(reply), "IOCTL_SCSI_GET_INQUIRY_DATA answers");
    uint32_t offset = 0;
    std::memcpy(&offset, reply + 8, 4);
    // returned >= 12 comes before the subtractions, which are unsigned and would wrap. With offset
    // 12, a reply of 60 bytes just passes: 60 - 12 - 12 leaves the 36 bytes of a standard INQUIRY.
    const bool laid_out = ok && reply[0] >= 1 && reply[4] >= 1 && returned >= 12 &&
                          offset <= returned - 12 && returned - 12 - offset >= 36;
    Check(laid_out, "the reply names a bus and a unit whose INQUIRY bytes it holds");
    if (!laid_out) return;
    const uint8_t* inquiry = reply + offset + 12;
    Check((inquiry[0] & 0x0F) == 5, "device type 5, an optical drive");
    Check(Text(inquiry + 8, 8) == drive_.vendor, Quoted("vendor", inquiry + 8, 8));
    Check(Text(inquiry + 16, 16) == drive_.product, Quoted("product", inquiry + 16, 16));
    Check(Text(inquiry + 32, 4) == drive_.revision, Quoted("revision", inquiry + 32, 4));
  }

  void Capabilities() {
    platform::IO_SCSI_CAPABILITIES caps{};
    uint32_t returned = 0;
    const bool ok = devices_.Control(handle_, platform::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0,
                                     &caps, sizeof(caps), &returned);
    char what[80];
    std::snprintf(what, sizeof(what), "capabilities: %u bytes, mask %u",
                  static_cast<unsigned>(caps.MaximumTransferLength),
                  static_cast<unsigned>(caps.AlignmentMask));
    Check(ok && caps.MaximumTransferLength >= 32768 && caps.AlignmentMask < 4096, what);
  }

  void PassThroughInquiry() {
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 48, 0};
    uint8_t data[48] = {};
    const bool ok = Send(inquiry, 6, platform::SCSI_IOCTL_DATA_IN, data, sizeof(data));
    Check(ok && block_.record.ScsiStatus == 0 && Text(data + 8, 8) == drive_.vendor &&
              Text(data + 32, 4) == drive_.revision,
          "INQUIRY through the pass-through request, into the caller's buffer");
  }

  // GET EVENT STATUS NOTIFICATION as the command set sends it: the media status byte when
  // the reply is of the media class, else -1.
  int MediaStatus() {
    // 0x50 asks for two event classes, bits 4 (media) and 6 (device busy), and a reply carries one
    // of them, hence the test for class 4 in byte 2.
    const uint8_t cdb[12] = {0x4A, 0x01, 0, 0, 0x50, 0, 0, 0, 8};
    uint8_t reply[8] = {};
    if (!Send(cdb, 12, platform::SCSI_IOCTL_DATA_IN, reply, sizeof(reply)) ||
        block_.record.ScsiStatus != 0 || reply[2] != 4) {
      return -1;
    }
    return reply[5];
  }

  // The download-mode command with a model code no drive has: every drive refuses it with
  // CHECK CONDITION, ILLEGAL REQUEST, and the sense lands in the block.
  void Refusal() {
    const uint8_t cdb[12] = {0xCC, 0x01, 0x01, 0, 'Q', 'Q', 'Q', 'Q'};
    const bool ok = Send(cdb, 12, platform::SCSI_IOCTL_DATA_OUT, nullptr, 0);
    // Send's result tells whether the request got through, and ScsiStatus what the drive made of
    // it. The sense key is the low four bits of byte 2.
    Check(ok && block_.record.ScsiStatus == 0x02 && (block_.sense[2] & 0x0F) == 0x05,
          "a refused command: the pass-through works, CHECK CONDITION, ILLEGAL REQUEST");
  }

  platform::DriveLetterDevices& devices_;
  const ContractDrive& drive_;
  DeviceHandle handle_ = platform::kInvalidDevice;
  GuardedBlock block_{};
  std::vector<ContractCheck> checks_;
};

}  // namespace

std::vector<ContractCheck> CheckDriveLetterContract(platform::DriveLetterDevices& devices,
                                                    const ContractDrive& drive) {
  return Checker(devices, drive).Run();
}

}  // namespace test_support
