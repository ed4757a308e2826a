/*
 * Plays the drive-letter devices from a table of settings, one per letter from C to Z, and writes
 * down what it was asked. Open makes a numbered handle for a letter, Control finds the letter
 * through the handle and answers as its settings say, and Close marks the handle closed. The
 * caller's thread and the test's share the settings, log and counters under one mutex. Log entries
 * and held commands are announced on one condition variable, which the wait functions sleep on.
 */
#include "tests/support/fake_drive_letters.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/storage_control.h"

namespace odflash_test {
namespace {

std::string Serial(int serial) {
  char text[16];
  std::snprintf(text, sizeof text, "#%d", serial);
  return text;
}

}  // namespace

std::vector<uint8_t> InquiryReply(uint8_t peripheral, size_t length) {
  // At least 36 bytes are built, so the fields below fit whatever the length asked for; the cut
  // comes last.
  std::vector<uint8_t> reply(std::max<size_t>(length, 36), 0);
  reply[0] = peripheral;
  reply[1] = 0x80;  // removable
  reply[2] = 0x05;
  reply[3] = 0x32;
  // Counts the bytes after this one: 36 - 5 = 31. Taken before the cut, so a reply shortened to 5
  // bytes still announces 31.
  reply[4] = static_cast<uint8_t>(reply.size() - 5);
  std::memcpy(&reply[8], "ZANTHOR ", 8);
  std::memcpy(&reply[16], "DVD-RW ZD-8800  ", 16);
  std::memcpy(&reply[32], "1.02", 4);
  reply.resize(length);
  return reply;
}

std::vector<uint8_t> InquiryDataReply(const std::vector<uint8_t>& inquiry) {
  // Header (4) and one bus entry (8), then the unit's record at offset 12.
  std::vector<uint8_t> reply(12 + 12 + inquiry.size(), 0);
  reply[0] = 1;       // one bus
  reply[4] = 1;       // one logical unit
  reply[5] = 7;       // initiator id
  // Low byte of a little-endian 32-bit offset whose other bytes stay 0. The INQUIRY length further
  // down is stored the same way, so it must stay below 256.
  reply[8] = 12;      // InquiryDataOffset
  reply[12 + 1] = 1;  // TargetId
  reply[12 + 4] = static_cast<uint8_t>(inquiry.size());
  std::copy(inquiry.begin(), inquiry.end(), reply.begin() + 24);
  return reply;
}

FakeDriveLetters::FakeDriveLetters() = default;

// A test that ends early (a failed ASSERT) may leave a pass-through held on the simulator's
// worker, which is never joined: let it go and wait until it has left, so that it does not
// wake up in a destroyed mutex.
FakeDriveLetters::~FakeDriveLetters() {
  // ReleaseHeld locks the mutex itself, and std::mutex is not recursive, so it has to run before
  // the lock below.
  ReleaseHeld();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ == 0; });
  }
  if (installed_) platform::InstallDriveLetterDevices(nullptr);
}

void FakeDriveLetters::Install() {
  installed_ = true;
  platform::InstallDriveLetterDevices(this);
}

void FakeDriveLetters::Configure(char letter,
                                 const std::function<void(FakeLetterConfig&)>& change) {
  // The change runs with the mutex held, so it must not call back into this object. The index is
  // unchecked: 'E' gives 2, and 'Z' gives 23, the last of the 24.
  std::lock_guard<std::mutex> guard(mutex_);
  change(letters_[letter - 'C']);
}

void FakeDriveLetters::Present(char letter, uint8_t peripheral) {
  Configure(letter, [peripheral](FakeLetterConfig& c) {
    c.present = true;
    // Replaces earlier INQUIRY bytes, so set special ones after this call.
    c.inquiry = InquiryReply(peripheral);
  });
}

std::vector<std::string> FakeDriveLetters::Log() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return log_;
}

std::vector<SeenPassThrough> FakeDriveLetters::PassThroughs() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return seen_;
}

void FakeDriveLetters::ClearLog() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Handles stay, so serials keep counting up after the log is cleared.
  log_.clear();
  seen_.clear();
}

bool FakeDriveLetters::WaitUntilHeld(int count, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return held_ >= count; });
}

bool FakeDriveLetters::WaitForLogEntry(const std::string& entry, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    // Looks through the whole log, so an entry from earlier satisfies the wait at once.
    return std::find(log_.begin(), log_.end(), entry) != log_.end();
  });
}

void FakeDriveLetters::ReleaseHeld() {
  std::lock_guard<std::mutex> guard(mutex_);
  // A held command waits for this count to differ from the one it saw. A flag could be set back
  // before the command woke up, and it would then sleep on.
  ++releases_;
  for (FakeLetterConfig& letter : letters_) letter.holdPassThroughs = false;
  changed_.notify_all();
}

// Call with the mutex held. Closed handles are found too: entries are kept until the object goes,
// so an old handle can't share its address with a newer one, and its late use is recognized.
FakeDriveLetters::Handle* FakeDriveLetters::Find(platform::DeviceHandle device) {
  for (auto& handle : handles_) {
    if (reinterpret_cast<platform::DeviceHandle>(handle.get()) == device) return handle.get();
  }
  return nullptr;
}

platform::DeviceHandle FakeDriveLetters::Open(const char* name) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only "\\.\X:" names volumes.
  const bool volume = name && std::strlen(name) == 6 && std::strncmp(name, "\\\\.\\", 4) == 0 &&
                      name[4] >= 'C' && name[4] <= 'Z' && name[5] == ':';
  const std::string shown = volume ? std::string(name + 4) : std::string(name ? name : "(null)");
  if (!volume || !letters_[name[4] - 'C'].present) {
    log_.push_back("open " + shown + " failed");
    changed_.notify_all();
    return platform::kInvalidDevice;
  }
  FakeLetterConfig& letter = letters_[name[4] - 'C'];
  // With failOpens at 2, two opens fail and the third succeeds. An absent letter has already
  // returned and uses none of them up.
  if (letter.failOpens > 0) {
    --letter.failOpens;
    log_.push_back("open " + shown + " failed");
    changed_.notify_all();
    return platform::kInvalidDevice;
  }
  handles_.push_back(
      std::make_unique<Handle>(Handle{static_cast<int>(handles_.size()) + 1, name[4] - 'C', true}));
  log_.push_back("open " + shown + " " + Serial(handles_.back()->serial));
  changed_.notify_all();
  return reinterpret_cast<platform::DeviceHandle>(handles_.back().get());
}

void FakeDriveLetters::Close(platform::DeviceHandle device) {
  std::lock_guard<std::mutex> guard(mutex_);
  Handle* handle = Find(device);
  if (!handle || !handle->open) {
    log_.push_back("close of a handle that is not open");
  } else {
    handle->open = false;
    log_.push_back("close " + Serial(handle->serial));
  }
  changed_.notify_all();
}

bool FakeDriveLetters::Control(platform::DeviceHandle device, uint32_t code, void* in,
                               uint32_t in_length, void* out, uint32_t out_length,
                               uint32_t* returned) {
  // A unique_lock because PassThrough gives it up while it waits.
  std::unique_lock<std::mutex> lock(mutex_);
  if (returned) *returned = 0;
  Handle* handle = Find(device);
  if (!handle || !handle->open) {
    log_.push_back("control on a handle that is not open");
    changed_.notify_all();
    return false;
  }
  FakeLetterConfig& letter = letters_[handle->letter];
  const std::string who = Serial(handle->serial);
  switch (code) {
    case platform::IOCTL_SCSI_GET_INQUIRY_DATA: {
      if (!letter.answersInquiryData) {
        log_.push_back("inquiry-data " + who + " refused");
        changed_.notify_all();
        return false;
      }
      log_.push_back("inquiry-data " + who);
      changed_.notify_all();
      const std::vector<uint8_t> reply = letter.inquiryDataReply.empty()
                                             ? InquiryDataReply(letter.inquiry)
                                             : letter.inquiryDataReply;
      // A short buffer gets the start of the reply and still success: 60 bytes into room for 24
      // reports 24.
      const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(reply.size()), out_length);
      std::memcpy(out, reply.data(), n);
      if (returned) *returned = n;
      return true;
    }
    case platform::IOCTL_SCSI_GET_CAPABILITIES: {
      if (!letter.answersCapabilities) {
        log_.push_back("capabilities " + who + " refused");
        changed_.notify_all();
        return false;
      }
      log_.push_back("capabilities " + who);
      changed_.notify_all();
      platform::IO_SCSI_CAPABILITIES caps{};
      caps.Length = sizeof caps;
      caps.MaximumTransferLength = letter.maxTransfer;
      caps.MaximumPhysicalPages = 17;
      caps.AlignmentMask = letter.alignmentMask;
      const uint32_t n = std::min<uint32_t>(sizeof caps, out_length);
      std::memcpy(out, &caps, n);
      if (returned) *returned = n;
      return true;
    }
    case platform::IOCTL_SCSI_PASS_THROUGH_DIRECT:
      return PassThrough(lock, handle, in, in_length, out, out_length, returned);
    default:
      log_.push_back("unknown control " + who);
      changed_.notify_all();
      return false;
  }
}

// Checks the block, records the request, waits if the letter holds commands, then refuses or
// answers. The caller holds the lock, which is released only during that wait.
bool FakeDriveLetters::PassThrough(std::unique_lock<std::mutex>& lock, Handle* handle, void* in,
                                   uint32_t in_length, void* out, uint32_t out_length,
                                   uint32_t* returned) {
  using platform::SCSI_PASS_THROUGH_DIRECT;
  const std::string who = Serial(handle->serial);
  if (!in || in_length < sizeof(SCSI_PASS_THROUGH_DIRECT) || out != in ||
      out_length < sizeof(SCSI_PASS_THROUGH_DIRECT)) {
    log_.push_back("pass-through " + who + " malformed");
    changed_.notify_all();
    return false;
  }
  auto* spt = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
  SeenPassThrough seen{};
  seen.letter = static_cast<char>('C' + handle->letter);
  seen.handle = handle->serial;
  seen.length = spt->Length;
  seen.pathId = spt->PathId;
  seen.targetId = spt->TargetId;
  seen.lun = spt->Lun;
  seen.cdbLength = spt->CdbLength;
  seen.senseInfoLength = spt->SenseInfoLength;
  seen.dataIn = spt->DataIn;
  seen.dataTransferLength = spt->DataTransferLength;
  seen.timeOutValue = spt->TimeOutValue;
  seen.senseInfoOffset = spt->SenseInfoOffset;
  seen.dataBuffer = spt->DataBuffer;
  // Copied at once, since the buffer is the caller's and a data-in answer overwrites it further
  // down.
  if (spt->DataBuffer && spt->DataTransferLength) {
    const auto* bytes = static_cast<const uint8_t*>(spt->DataBuffer);
    seen.data.assign(bytes, bytes + spt->DataTransferLength);
  }
  seen.inLength = in_length;
  seen.outLength = out_length;
  seen.cdb.assign(spt->Cdb, spt->Cdb + std::min<size_t>(spt->CdbLength, sizeof spt->Cdb));
  seen.thread = std::this_thread::get_id();
  // Recorded before the hold and the refusal, so held and refused requests are listed too;
  // malformed ones have already returned.
  seen_.push_back(seen);
  char opcode[8];
  std::snprintf(opcode, sizeof opcode, "%02x", seen.cdb.empty() ? 0 : seen.cdb[0]);
  const int letter_index = handle->letter;

  if (letters_[letter_index].holdPassThroughs) {
    log_.push_back("pass-through " + who + " " + opcode + " held");
    ++held_;
    changed_.notify_all();
    // Read under the lock, so a release can't slip in between this and the wait. Waiting frees the
    // mutex, which lets ReleaseHeld and Configure in. After 30 seconds the command goes on as if
    // released.
    const int releases = releases_;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return releases_ != releases; });
    --held_;
    changed_.notify_all();
  }
  // The settings for the answer are read only after the hold, so a test can change them while the
  // command is held.
  FakeLetterConfig& letter = letters_[letter_index];
  if (!letter.answersPassThrough || letter.refusePassThroughs > 0) {
    if (letter.refusePassThroughs > 0) --letter.refusePassThroughs;
    log_.push_back("pass-through " + who + " " + opcode + " refused");
    changed_.notify_all();
    return false;
  }
  log_.push_back("pass-through " + who + " " + opcode);
  changed_.notify_all();

  const std::vector<uint8_t>* data = nullptr;
  if (spt->DataIn == platform::SCSI_IOCTL_DATA_IN) {
    data = !seen.cdb.empty() && seen.cdb[0] == 0x12 ? &letter.inquiry : &letter.readData;
  }
  if (data && !data->empty() && spt->DataBuffer) {
    std::memcpy(spt->DataBuffer, data->data(),
                std::min<size_t>(data->size(), spt->DataTransferLength));
  }
  spt->ScsiStatus = letter.scsiStatus;
  // The offset is checked first so that the unsigned subtraction can't wrap. The copy is the least
  // of three lengths: 18 bytes of sense, 32 asked for and 10 left in the block give 10.
  if (spt->SenseInfoOffset < out_length) {
    const size_t room = out_length - spt->SenseInfoOffset;
    const size_t n =
        std::min({letter.sense.size(), static_cast<size_t>(spt->SenseInfoLength), room});
    if (n) std::memcpy(static_cast<uint8_t*>(out) + spt->SenseInfoOffset, letter.sense.data(), n);
  }
  if (returned) *returned = out_length;
  return true;
}

}  // namespace odflash_test
