// Linux drive-letter devices over SG_IO. A letter stands for the optical drive of the same
// rank among /dev/sr*; the storage control requests become SCSI commands sent with SG_IO,
// the caller's data buffer handed to the kernel as it is.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/flash_safety.h"
#include "platform/posix/sg_io_posix.h"

namespace platform {

struct DeviceObject {
  int fd;
};

namespace {

constexpr uint8_t kScsiStatusGood = 0x00;
// sg_io_hdr_t::driver_status: sense data came with the status. Any other driver report
// means the command did not complete at the drive.
constexpr unsigned kDriverSense = 0x08;
constexpr unsigned kDriverStatusMask = 0x0F;
// The INQUIRY behind IOCTL_SCSI_GET_INQUIRY_DATA asks for as much as Windows' class driver
// keeps of a unit's standard data.
constexpr uint8_t kInquiryLength = 96;
constexpr uint32_t kInquiryTimeoutSeconds = 10;
// The block layer's own alignment when a queue states none.
constexpr uint32_t kDefaultAlignmentMask = 511;

bool ParseOpticalNumber(const std::string& name, unsigned* number) {
  if (name.size() < 3 || name.compare(0, 2, "sr") != 0) return false;
  const std::string digits = name.substr(2);
  if (digits.size() > 6 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  if (digits.size() > 1 && digits[0] == '0') return false;  // the kernel never names sr01
  *number = static_cast<unsigned>(std::stoul(digits));
  return true;
}

bool ReadSysfsNumber(const std::string& path, uint64_t* value) {
  std::ifstream file(path);
  if (!file) return false;
  std::stringstream text;
  text << file.rdbuf();
  return ParseSysfsNumber(text.str(), value);
}

std::string QueueAttributePath(int fd, const char* attribute) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return "";
  return "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
         std::to_string(minor(st.st_rdev)) + "/queue/" + attribute;
}

void SetReturned(uint32_t* returned, uint32_t value) {
  if (returned) *returned = value;
}

class SgIoDriveLetterDevices final : public DriveLetterDevices {
 public:
  explicit SgIoDriveLetterDevices(std::string dev_dir) : dev_dir_(std::move(dev_dir)) {}

  // Preparation thread (the adapter scan) and the simulator's worker (reopening a letter
  // after a failed pass-through).
  DeviceHandle Open(const char* name) override {
    const int index = DriveLetterIndex(name);
    if (index < 0) return kInvalidDevice;
    // The letters are handed out once, at the first open, and keep their drives for the
    // rest of the run, as Windows' letters do. Were they handed out afresh at every open, a
    // drive that went away in the middle of a flash would pass its letter to the next
    // drive, and the reopen after the failed command would send that drive the rest of
    // the image.
    std::call_once(listed_, [this] { drives_ = OpticalDriveNames(ListDevices()); });
    if (index >= static_cast<int>(drives_.size())) return kInvalidDevice;
    const std::string path = dev_dir_ + "/" + drives_[index];
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return kInvalidDevice;
    // A drive that another copy of the program is writing does not open for us: the scan
    // then leaves it out, and no command of ours reaches it in the middle of that flash.
    if (!Safety().LockDevice(path.c_str())) return kInvalidDevice;
    // O_NONBLOCK: the sr driver refuses a blocking open of a drive without a medium.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kInvalidDevice;
    return new DeviceObject{fd};
  }

  bool Control(DeviceHandle device, uint32_t code, void* in, uint32_t in_length, void* out,
               uint32_t out_length, uint32_t* returned) override {
    SetReturned(returned, 0);
    if (device == kInvalidDevice) return false;
    switch (code) {
      case IOCTL_SCSI_GET_INQUIRY_DATA:
        return QueryInquiryDataOnFd(device->fd, out, out_length, returned);
      case IOCTL_SCSI_GET_CAPABILITIES:
        return QueryCapabilitiesOnFd(device->fd, out, out_length, returned);
      case IOCTL_SCSI_PASS_THROUGH_DIRECT:
        return PassThroughDirectOnFd(device->fd, in, in_length, out, out_length, returned);
      default: return false;
    }
  }

  void Close(DeviceHandle device) override {
    if (device == kInvalidDevice) return;
    close(device->fd);
    delete device;
  }

 private:
  std::vector<std::string> ListDevices() const {
    std::vector<std::string> names;
    DIR* dir = opendir(dev_dir_.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
  }

  const std::string dev_dir_;
  std::once_flag listed_;
  std::vector<std::string> drives_;  // written once under listed_, only read afterwards
};

}  // namespace

int DriveLetterIndex(const char* name) {
  if (!name || std::strncmp(name, "\\\\.\\", 4) != 0) return -1;
  const char letter = name[4];
  if (letter == '\0' || name[5] != ':' || name[6] != '\0') return -1;
  int index = -1;
  if (letter >= 'C' && letter <= 'Z') index = letter - 'C';
  if (letter >= 'c' && letter <= 'z') index = letter - 'c';
  return index;
}

std::vector<std::string> OpticalDriveNames(const std::vector<std::string>& entries) {
  std::vector<std::pair<unsigned, std::string>> found;
  for (const std::string& name : entries) {
    unsigned number;
    if (ParseOpticalNumber(name, &number)) found.emplace_back(number, name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (const auto& drive : found) {
    if (names.size() == static_cast<size_t>(kMaxDriveLetters)) break;
    names.push_back(drive.second);
  }
  return names;
}

uint32_t PassThroughTimeOutSeconds(uint32_t requested_seconds, uint32_t caller_bound_ms) {
  const uint32_t bound_seconds = caller_bound_ms / 1000u + (caller_bound_ms % 1000u != 0 ? 1u : 0u);
  // 0 asks for no time-out of the request's own; the caller's bound still holds.
  const uint32_t seconds =
      requested_seconds == 0 ? bound_seconds : std::min(requested_seconds, bound_seconds);
  return std::max(1u, seconds);
}

uint32_t TimeoutMsFromSeconds(uint32_t seconds) {
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
  return ms > UINT_MAX ? UINT_MAX : static_cast<uint32_t>(ms);
}

bool BuildSgIoHeader(const SCSI_PASS_THROUGH_DIRECT& block, uint8_t* sense, uint8_t sense_capacity,
                     sg_io_hdr_t* header) {
  if (block.CdbLength == 0 || block.CdbLength > sizeof(block.Cdb)) return false;
  std::memset(header, 0, sizeof(*header));
  header->interface_id = 'S';
  if (block.DataTransferLength == 0) {
    header->dxfer_direction = SG_DXFER_NONE;
  } else {
    header->dxfer_direction =
        block.DataIn == SCSI_IOCTL_DATA_IN ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
  }
  header->cmd_len = block.CdbLength;
  // The kernel only reads the command bytes; the field is not const in its header.
  header->cmdp = const_cast<unsigned char*>(block.Cdb);
  header->mx_sb_len = std::min<uint8_t>(block.SenseInfoLength, sense_capacity);
  header->sbp = sense;
  header->dxfer_len = block.DataTransferLength;
  header->dxferp = block.DataTransferLength ? block.DataBuffer : nullptr;
  header->timeout = TimeoutMsFromSeconds(block.TimeOutValue);
  return true;
}

uint32_t SenseRoom(const SCSI_PASS_THROUGH_DIRECT& block, uint32_t block_length) {
  const uint32_t offset = block.SenseInfoOffset;
  if (offset < sizeof(SCSI_PASS_THROUGH_DIRECT) || offset >= block_length) return 0;
  return std::min<uint32_t>(block.SenseInfoLength, block_length - offset);
}

bool SgIoReachedDevice(const sg_io_hdr_t& header) {
  if (header.host_status != 0) return false;
  const unsigned driver = header.driver_status & kDriverStatusMask;
  return driver == 0 || driver == kDriverSense;
}

uint32_t StoreSgIoResult(const sg_io_hdr_t& header, const uint8_t* sense,
                         SCSI_PASS_THROUGH_DIRECT* block, uint32_t block_length) {
  block->ScsiStatus = header.status;
  if (header.resid > 0 && static_cast<uint32_t>(header.resid) <= block->DataTransferLength) {
    block->DataTransferLength -= static_cast<uint32_t>(header.resid);
  }
  const uint32_t room = SenseRoom(*block, block_length);
  if (room == 0) return sizeof(SCSI_PASS_THROUGH_DIRECT);
  uint8_t* area = reinterpret_cast<uint8_t*>(block) + block->SenseInfoOffset;
  std::memset(area, 0, room);
  const uint32_t got = std::min<uint32_t>(header.sb_len_wr, room);
  if (got) std::memcpy(area, sense, got);
  return block->SenseInfoOffset + room;
}

uint32_t BuildInquiryDataReply(const uint8_t* inquiry, uint32_t inquiry_length, void* out,
                               uint32_t out_length) {
  constexpr uint32_t kRecordOffset = sizeof(SCSI_ADAPTER_BUS_INFO);
  constexpr uint32_t kDataOffset = kRecordOffset + offsetof(SCSI_INQUIRY_DATA, InquiryData);
  if (!out || inquiry_length > out_length || out_length - inquiry_length < kDataOffset) {
    return 0;
  }
  auto* bytes = static_cast<uint8_t*>(out);
  std::memset(bytes, 0, kDataOffset + inquiry_length);
  SCSI_ADAPTER_BUS_INFO info{};
  info.NumberOfBuses = 1;
  info.BusData[0].NumberOfLogicalUnits = 1;
  info.BusData[0].InitiatorBusId = 7;
  info.BusData[0].InquiryDataOffset = kRecordOffset;
  std::memcpy(bytes, &info, sizeof(info));
  SCSI_INQUIRY_DATA unit{};
  unit.DeviceClaimed = 1;
  unit.InquiryDataLength = inquiry_length;
  std::memcpy(bytes + kRecordOffset, &unit, offsetof(SCSI_INQUIRY_DATA, InquiryData));
  std::memcpy(bytes + kDataOffset, inquiry, inquiry_length);
  return kDataOffset + inquiry_length;
}

bool ParseSysfsNumber(const std::string& text, uint64_t* value) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
  if (end == 0 || end > 19) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  *value = v;
  return true;
}

IO_SCSI_CAPABILITIES BuildCapabilities(uint64_t max_transfer_bytes, uint32_t alignment_mask) {
  IO_SCSI_CAPABILITIES caps{};
  caps.Length = sizeof(IO_SCSI_CAPABILITIES);
  caps.MaximumTransferLength =
      max_transfer_bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(max_transfer_bytes);
  caps.MaximumPhysicalPages = caps.MaximumTransferLength / 4096u + 1u;
  caps.AlignmentMask = alignment_mask;
  return caps;
}

uint64_t BlockDeviceSectorsToBytes(unsigned short sectors) {
  return static_cast<uint64_t>(sectors) * 512u;
}

bool QueryInquiryDataOnFd(int fd, void* out, uint32_t out_length, uint32_t* returned) {
  SetReturned(returned, 0);
  uint8_t data[kInquiryLength] = {};
  uint8_t sense[32] = {};
  SCSI_PASS_THROUGH_DIRECT block{};
  block.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  block.CdbLength = 6;
  block.SenseInfoLength = sizeof(sense);
  block.DataIn = SCSI_IOCTL_DATA_IN;
  block.DataTransferLength = sizeof(data);
  block.TimeOutValue = kInquiryTimeoutSeconds;
  block.DataBuffer = data;
  block.Cdb[0] = 0x12;
  block.Cdb[4] = kInquiryLength;
  sg_io_hdr_t header;
  if (!BuildSgIoHeader(block, sense, sizeof(sense), &header)) return false;
  if (ioctl(fd, SG_IO, &header) != 0 || !SgIoReachedDevice(header)) return false;
  if (header.status != kScsiStatusGood) return false;
  uint32_t length = sizeof(data);
  if (header.resid > 0 && static_cast<uint32_t>(header.resid) < length) length -= header.resid;
  const uint32_t written = BuildInquiryDataReply(data, length, out, out_length);
  if (written == 0) return false;
  SetReturned(returned, written);
  return true;
}

bool QueryCapabilitiesOnFd(int fd, void* out, uint32_t out_length, uint32_t* returned) {
  SetReturned(returned, 0);
  if (!out || out_length < sizeof(IO_SCSI_CAPABILITIES)) return false;
  uint64_t max_bytes = 0;
  uint64_t kib = 0;
  if (ReadSysfsNumber(QueueAttributePath(fd, "max_sectors_kb"), &kib) && kib > 0) {
    max_bytes = kib * 1024u;
  } else {
    unsigned short sectors = 0;
    if (ioctl(fd, BLKSECTGET, &sectors) != 0 || sectors == 0) return false;
    max_bytes = BlockDeviceSectorsToBytes(sectors);
  }
  uint64_t alignment = kDefaultAlignmentMask;
  if (!ReadSysfsNumber(QueueAttributePath(fd, "dma_alignment"), &alignment) ||
      alignment > UINT32_MAX) {
    alignment = kDefaultAlignmentMask;
  }
  const IO_SCSI_CAPABILITIES caps = BuildCapabilities(max_bytes, static_cast<uint32_t>(alignment));
  std::memcpy(out, &caps, sizeof(caps));
  SetReturned(returned, sizeof(caps));
  return true;
}

bool PassThroughDirectOnFd(int fd, const void* in, uint32_t in_length, void* out,
                           uint32_t out_length, uint32_t* returned) {
  SetReturned(returned, 0);
  if (!in || !out || in_length < sizeof(SCSI_PASS_THROUGH_DIRECT) ||
      out_length < sizeof(SCSI_PASS_THROUGH_DIRECT)) {
    return false;
  }
  SCSI_PASS_THROUGH_DIRECT request;
  std::memcpy(&request, in, sizeof(request));
  uint8_t sense[UINT8_MAX] = {};
  sg_io_hdr_t header;
  if (!BuildSgIoHeader(request, sense, sizeof(sense), &header)) return false;
  // EPERM (a vendor command without CAP_SYS_RAWIO), ENODEV (the drive went away) and EIO
  // all mean that the request was not carried out, as a refused DeviceIoControl does.
  if (ioctl(fd, SG_IO, &header) != 0 || !SgIoReachedDevice(header)) return false;
  auto* block = static_cast<SCSI_PASS_THROUGH_DIRECT*>(out);
  if (out != in) std::memcpy(block, &request, sizeof(request));
  SetReturned(returned, StoreSgIoResult(header, sense, block, out_length));
  return true;
}

std::unique_ptr<DriveLetterDevices> NewSgIoDriveLetterDevices(const std::string& dev_dir) {
  return std::make_unique<SgIoDriveLetterDevices>(dev_dir);
}

DriveLetterDevices& NativeDriveLetterDevices() {
  static DriveLetterDevices* devices = NewSgIoDriveLetterDevices("/dev").release();
  return *devices;
}

}  // namespace platform
