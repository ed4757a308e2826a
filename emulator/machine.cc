/*
 * Answers open, control and close requests for drive letters out of an emulated machine instead of
 * real devices. The constructor copies the configuration and builds a drive for each letter that
 * exists; Open then hands out handles, which Control and Close look up in a shared set before they
 * use them. One lock guards the counters, the handles and the failure countdowns. Control answers
 * the two queries under that lock, but for a pass-through it only decides acceptance there, then
 * checks the request, runs it on the drive unlocked and writes status and sense into the caller's
 * buffer.
 */
#include "emulator/machine.h"

#include <algorithm>
#include <climits>

#include <cstring>
#include <set>

#include "platform/kernel.h"
#include "platform/storage_control.h"

namespace emulator {
namespace {

// The emulated handle. The seam's DeviceObject stays opaque: each back end keeps its own
// object behind the pointer, so this one is reached by a cast and never defined there.
struct EmulatedHandle {
  int letter;  // 0 for C
};

platform::DeviceHandle ToDevice(EmulatedHandle* handle) {
  return reinterpret_cast<platform::DeviceHandle>(handle);
}
EmulatedHandle* FromDevice(platform::DeviceHandle device) {
  return reinterpret_cast<EmulatedHandle*>(device);
}

// The letter index a Windows volume name names ("\\.\E:" gives 2), or -1.
int LetterOfName(const char* name) {
  if (!name) return -1;
  // Each test guards the next read: the four matched characters prove name[4] readable, a letter
  // there proves name[5], and a colon proves name[6], so a short name is not read past its end.
  if (std::strncmp(name, "\\\\.\\", 4) != 0) return -1;
  char c = name[4];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < kFirstLetter || c >= kFirstLetter + kLetterCount) return -1;
  if (name[5] != ':' || name[6] != 0) return -1;
  return c - kFirstLetter;
}

int LetterIndex(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < kFirstLetter || letter >= kFirstLetter + kLetterCount) return -1;
  return letter - kFirstLetter;
}

}  // namespace

struct EmulatedMachine::State {
  struct Letter {
    LetterConfig config;
    EmulatedDrive* drive = nullptr;
    LetterStats stats;
    uint32_t passes = 0;  // pass-throughs carried out
    uint32_t extra_failures = 0;
    uint32_t open_failures_left = 0;
    uint32_t pass_through_failures_left = 0;
  };
  mutable platform::CriticalSection lock;
  std::string name;            // immutable after construction
  platform::PowerState power;  // immutable after construction
  Letter letters[kLetterCount];
  // Handles open now, owned here. A pointer from a caller is dereferenced only after it is found
  // in this set.
  std::set<EmulatedHandle*> handles;

  // Builds the reply in three parts: the bus header, one inquiry record at kHeader, and 36 INQUIRY
  // bytes. Runs under the lock. The malformed kinds change only the header; the record and the
  // bytes still follow it, and the call succeeds.
  bool InquiryData(Letter& l, void* out, uint32_t out_length, uint32_t* returned) {
    using platform::SCSI_ADAPTER_BUS_INFO;
    using platform::SCSI_INQUIRY_DATA;
    constexpr uint32_t kHeader = sizeof(SCSI_ADAPTER_BUS_INFO);
    constexpr uint32_t kRecord = offsetof(SCSI_INQUIRY_DATA, InquiryData);
    constexpr uint32_t kInquiryBytes = 36;
    if (l.config.inquiry_data == InquiryDataReply::Refused) return false;
    const uint32_t length = kHeader + kRecord + kInquiryBytes;
    if (!out || out_length < length) return false;
    auto* reply = static_cast<uint8_t*>(out);
    std::memset(reply, 0, length);
    SCSI_ADAPTER_BUS_INFO info{};
    info.NumberOfBuses = 1;
    info.BusData[0].NumberOfLogicalUnits = 1;
    info.BusData[0].InitiatorBusId = 7;
    info.BusData[0].InquiryDataOffset = kHeader;
    switch (l.config.inquiry_data) {
      case InquiryDataReply::NoBus:
        info.NumberOfBuses = 0;
        info.BusData[0] = {};
        break;
      case InquiryDataReply::NoUnit:
        info.BusData[0].NumberOfLogicalUnits = 0;
        info.BusData[0].InquiryDataOffset = 0;
        break;
      case InquiryDataReply::BadOffset: info.BusData[0].InquiryDataOffset = 0x10000; break;
      default: break;
    }
    std::memcpy(reply, &info, sizeof(info));
    SCSI_INQUIRY_DATA record{};
    record.DeviceClaimed = 1;
    record.InquiryDataLength = kInquiryBytes;
    std::memcpy(reply + kHeader, &record, kRecord);
    const std::vector<uint8_t> inquiry = l.drive->InquiryReply();
    // InquiryReply must give at least 36 bytes, as the copy takes that many without asking.
    std::memcpy(reply + kHeader + kRecord, inquiry.data(), kInquiryBytes);
    if (returned) *returned = length;
    return true;
  }

  bool Capabilities(Letter& l, void* out, uint32_t out_length, uint32_t* returned) {
    if (!l.config.capabilities) return false;
    if (!out || out_length < sizeof(platform::IO_SCSI_CAPABILITIES)) return false;
    platform::IO_SCSI_CAPABILITIES caps{};
    caps.Length = sizeof(caps);
    caps.MaximumTransferLength = l.config.max_transfer;
    // A buffer that does not start on a page boundary can touch one page more than its length
    // fills: 65536 bytes give 16 + 1 = 17.
    caps.MaximumPhysicalPages = l.config.max_transfer / 4096 + 1;
    caps.AlignmentMask = l.config.alignment_mask;
    std::memcpy(out, &caps, sizeof(caps));
    if (returned) *returned = sizeof(caps);
    return true;
  }

  // Decides under the lock whether the platform accepts this pass-through at all.
  bool AcceptPassThrough(Letter& l) {
    ++l.stats.pass_throughs;
    bool refuse = !l.config.pass_through;
    // Failures asked for by FailPassThroughs are used up first, then the configured ones. A
    // refusal does not raise `passes`, so with 2 failures after 3 successes, calls 1 to 3 pass, 4
    // and 5 are refused and 6 passes again.
    if (!refuse && l.extra_failures > 0) {
      --l.extra_failures;
      refuse = true;
    }
    if (!refuse && l.pass_through_failures_left > 0 &&
        l.passes >= l.config.pass_through_fail_after) {
      --l.pass_through_failures_left;
      refuse = true;
    }
    if (refuse) {
      ++l.stats.refused_pass_throughs;
      return false;
    }
    ++l.passes;
    return true;
  }
};

EmulatedMachine::EmulatedMachine(const MachineConfig& config) : state_(new State) {
  state_->name = config.name;
  state_->power = config.power;
  for (int i = 0; i < kLetterCount; ++i) {
    State::Letter& l = state_->letters[i];
    l.config = config.letters[i];
    l.open_failures_left = l.config.open_failures;
    l.pass_through_failures_left = l.config.pass_through_failures;
    if (l.config.exists) l.drive = new EmulatedDrive(l.config.device);
  }
}

EmulatedMachine::~EmulatedMachine() {
  // Handles the callers did not close are freed here. No lock is taken, so no other call may still
  // be running on the machine.
  for (EmulatedHandle* h : state_->handles) delete h;
  for (State::Letter& l : state_->letters) delete l.drive;
  delete state_;
}

std::unique_ptr<EmulatedMachine> EmulatedMachine::FromText(const std::string& text,
                                                           std::string* error) {
  MachineConfig config;
  if (!ParseMachineConfig(text, &config, error)) return nullptr;
  return std::make_unique<EmulatedMachine>(config);
}

platform::DeviceHandle EmulatedMachine::Open(const char* name) {
  const int index = LetterOfName(name);
  if (index < 0) return platform::kInvalidDevice;
  platform::ScopedCriticalSection hold(state_->lock);
  State::Letter& l = state_->letters[index];
  // Counted before the checks below, so refused opens show too; a name that is no letter C to Z is
  // not counted at all.
  ++l.stats.opens;
  if (!l.config.exists || !l.config.opens || !l.drive->Present()) return platform::kInvalidDevice;
  // As a real device back end does: a letter that another program on this machine holds
  // does not open. The lock is asked for only once the letter exists, as a real open
  // finds the device first.
  if (!platform::Safety().LockDevice(name)) return platform::kInvalidDevice;
  // Reached only when the open would otherwise succeed, so a letter held elsewhere does not use up
  // a configured failure.
  if (l.open_failures_left > 0) {
    --l.open_failures_left;
    return platform::kInvalidDevice;
  }
  auto* handle = new EmulatedHandle{index};
  state_->handles.insert(handle);
  ++l.stats.open_handles;
  return ToDevice(handle);
}

void EmulatedMachine::Close(platform::DeviceHandle device) {
  EmulatedHandle* handle = FromDevice(device);
  platform::ScopedCriticalSection hold(state_->lock);
  // Looked up by address before anything is read through it: a closed, unknown or invalid handle
  // is ignored.
  auto it = state_->handles.find(handle);
  if (it == state_->handles.end()) return;
  --state_->letters[handle->letter].stats.open_handles;
  state_->handles.erase(it);
  delete handle;
}

bool EmulatedMachine::Control(platform::DeviceHandle device, uint32_t code, void* in,
                              uint32_t in_length, void* out, uint32_t out_length,
                              uint32_t* returned) {
  if (returned) *returned = 0;
  EmulatedDrive* drive = nullptr;
  uint32_t max_transfer = 0;
  {
    platform::ScopedCriticalSection hold(state_->lock);
    EmulatedHandle* handle = FromDevice(device);
    if (state_->handles.count(handle) == 0) return false;
    State::Letter& l = state_->letters[handle->letter];
    // A handle exists only for a letter that had a drive at Open, so `drive` is not null here; the
    // drive may have gone since, though.
    if (!l.drive->Present()) return false;
    switch (code) {
      case platform::IOCTL_SCSI_GET_INQUIRY_DATA:
        ++l.stats.inquiry_queries;
        return state_->InquiryData(l, out, out_length, returned);
      case platform::IOCTL_SCSI_GET_CAPABILITIES:
        ++l.stats.capability_queries;
        return state_->Capabilities(l, out, out_length, returned);
      case platform::IOCTL_SCSI_PASS_THROUGH_DIRECT:
        if (!state_->AcceptPassThrough(l)) return false;
        // Kept past the lock: drives live until the machine is destroyed, so a Close meanwhile
        // leaves the pointer valid.
        drive = l.drive;
        max_transfer = l.config.max_transfer;
        break;
      default: return false;
    }
  }

  // The pass-through runs without the machine's lock: the drive may hold it for a delay
  // or a stall while other letters and the tests go on.
  using platform::SCSI_PASS_THROUGH_DIRECT;
  constexpr uint32_t kRecord = sizeof(SCSI_PASS_THROUGH_DIRECT);
  // A request refused from here on was already counted as accepted under the lock and has moved
  // `passes` on.
  if (!in || !out || in_length < kRecord || out_length < kRecord) return false;
  SCSI_PASS_THROUGH_DIRECT spt;
  std::memcpy(&spt, in, kRecord);
  if (spt.Length != kRecord || spt.CdbLength == 0 || spt.CdbLength > sizeof(spt.Cdb)) return false;
  if (spt.DataIn > 2) return false;
  if (spt.DataTransferLength > max_transfer) return false;
  if (spt.DataTransferLength > 0 && !spt.DataBuffer) return false;
  // The sense area must lie after the record and inside `out`. The sum is taken in 64 bits: offset
  // 0xFFFFFFF0 plus 32 would wrap to 16 in 32 bits and pass.
  if (spt.SenseInfoLength > 0 &&
      (spt.SenseInfoOffset < kRecord ||
       uint64_t(spt.SenseInfoOffset) + spt.SenseInfoLength > out_length)) {
    return false;
  }

  CommandRequest request;
  request.cdb = spt.Cdb;
  request.cdb_length = spt.CdbLength;
  request.data = static_cast<uint8_t*>(spt.DataBuffer);
  request.data_length = spt.DataTransferLength;
  if (spt.DataIn == platform::SCSI_IOCTL_DATA_IN) {
    request.direction = Direction::In;
  } else if (spt.DataIn == platform::SCSI_IOCTL_DATA_OUT && spt.DataTransferLength > 0) {
    request.direction = Direction::Out;
  } else {
    // Data marked out but of length zero, and the unspecified direction, both go to the drive as
    // None.
    request.direction = Direction::None;
  }
  // Seconds become milliseconds, widened first and capped: 60 gives 60000, while 5000000 would be
  // 5000000000 and becomes UINT32_MAX.
  request.abort_after_ms =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t(spt.TimeOutValue) * 1000u, UINT32_MAX));
  const CommandResult result = drive->Execute(request);
  // A command dropped at its time-out ends the request without an answer, as the kernel
  // ends one it has aborted.
  if (!result.delivered || result.aborted) return false;

  if (out != in) std::memcpy(out, &spt, kRecord);
  auto* reply = static_cast<SCSI_PASS_THROUGH_DIRECT*>(out);
  reply->ScsiStatus = result.scsi_status;
  // Only a read reports how much arrived; for the other directions the caller's length stands.
  if (request.direction == Direction::In) reply->DataTransferLength = result.data_transferred;
  if (spt.SenseInfoLength > 0) {
    uint8_t* sense = static_cast<uint8_t*>(out) + spt.SenseInfoOffset;
    // Cleared first, so bytes beyond a short sense read as zero; the copy takes the shorter of the
    // two lengths.
    std::memset(sense, 0, spt.SenseInfoLength);
    const uint32_t n =
        spt.SenseInfoLength < result.sense_length ? spt.SenseInfoLength : result.sense_length;
    std::memcpy(sense, result.sense, n);
  }
  if (returned) *returned = out_length;
  return true;
}

EmulatedDrive* EmulatedMachine::Drive(char letter) {
  const int index = LetterIndex(letter);
  if (index < 0) return nullptr;
  return state_->letters[index].drive;
}

const LetterConfig* EmulatedMachine::Letter(char letter) const {
  const int index = LetterIndex(letter);
  if (index < 0) return nullptr;
  // No lock is needed: the configuration is written only by the constructor.
  return &state_->letters[index].config;
}

LetterStats EmulatedMachine::Stats(char letter) const {
  const int index = LetterIndex(letter);
  if (index < 0) return {};
  platform::ScopedCriticalSection hold(state_->lock);
  return state_->letters[index].stats;
}

const std::string& EmulatedMachine::Name() const { return state_->name; }
platform::PowerState EmulatedMachine::Power() const { return state_->power; }

int EmulatedMachine::OpenHandles() const {
  platform::ScopedCriticalSection hold(state_->lock);
  return static_cast<int>(state_->handles.size());
}

void EmulatedMachine::FailPassThroughs(char letter, uint32_t count) {
  const int index = LetterIndex(letter);
  if (index < 0) return;
  platform::ScopedCriticalSection hold(state_->lock);
  // Adds to the failures still outstanding: 2 and then 3 make the next 5 fail.
  state_->letters[index].extra_failures += count;
}

}  // namespace emulator
