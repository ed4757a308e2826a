// An emulated machine: a set of drive letters with the devices behind them, served
// through the platform's drive-letter seam (platform/devices.h) instead of real devices.
// Install it with platform::InstallDriveLetterDevices(&machine) before the transport
// starts; it must outlive every handle opened on it.
//
// Each letter C to Z may be configured: whether it exists and opens (and how many opens
// fail first), whether it answers the inquiry-data query (and how well formed the reply
// is), whether it answers the capabilities query, which device it holds (our target drive,
// a hard disk or another device) and how many pass-through requests the platform refuses.
// The textual form of a machine is described in README.md, "The emulated machine".
//
// Thread-safety: Open, Control and Close may come from any thread (the simulator's scan
// and worker) while a test inspects the machine and its drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "emulator/emulated_drive.h"
#include "platform/devices.h"
#include "platform/flash_safety.h"

namespace emulator {

// How the inquiry-data query (IOCTL_SCSI_GET_INQUIRY_DATA) is answered.
enum class InquiryDataReply {
  Normal,     // one bus, one logical unit, the device's INQUIRY bytes
  Refused,    // the request fails: the scan must fall back to its own INQUIRY
  NoBus,      // succeeds but names no bus (NumberOfBuses 0, offset 0)
  NoUnit,     // one bus without logical units (InquiryDataOffset 0)
  BadOffset,  // the first bus's offset points outside the reply
};

struct LetterConfig {
  bool exists = false;
  bool opens = true;           // false: every open fails
  uint32_t open_failures = 0;  // the first N opens fail
  InquiryDataReply inquiry_data = InquiryDataReply::Normal;
  bool capabilities = true;              // false: IOCTL_SCSI_GET_CAPABILITIES fails
  uint32_t max_transfer = 65536;         // MaximumTransferLength; larger pass-throughs fail
  uint32_t alignment_mask = 1;           // AlignmentMask
  bool pass_through = true;              // false: every pass-through fails
  uint32_t pass_through_failures = 0;    // N pass-throughs fail ...
  uint32_t pass_through_fail_after = 0;  // ... after this many have succeeded
  DriveConfig device;
};

constexpr int kFirstLetter = 'C';
constexpr int kLetterCount = 24;  // C to Z

struct MachineConfig {
  LetterConfig letters[kLetterCount];  // [0] is C
  // The machine's name (name=...): every program started on machines of one name shares
  // their drives, so that a second one finds a drive in use. Empty: this process's own.
  std::string name;
  // The power supply (power=...): mains unless the text says otherwise.
  platform::PowerState power;
  LetterConfig& Letter(char letter) { return letters[letter - kFirstLetter]; }
  const LetterConfig& Letter(char letter) const { return letters[letter - kFirstLetter]; }
};

// Parses the textual form. On failure returns false and, when `error` is given, a short
// reason with the byte position. Never crashes on any input; inputs above
// kMaxMachineTextLength bytes are refused.
constexpr size_t kMaxMachineTextLength = 65536;
bool ParseMachineConfig(const std::string& text, MachineConfig* config, std::string* error);

// Per-letter counters for tests.
struct LetterStats {
  uint32_t opens = 0;         // Open calls, successful or not
  uint32_t open_handles = 0;  // handles open now
  uint32_t inquiry_queries = 0;
  uint32_t capability_queries = 0;
  uint32_t pass_throughs = 0;  // pass-through calls, refused ones included
  uint32_t refused_pass_throughs = 0;
};

class EmulatedMachine final : public platform::DriveLetterDevices {
 public:
  explicit EmulatedMachine(const MachineConfig& config);
  ~EmulatedMachine() override;
  EmulatedMachine(const EmulatedMachine&) = delete;
  EmulatedMachine& operator=(const EmulatedMachine&) = delete;

  // Builds a machine from its textual form; null (and `error`) when it does not parse.
  static std::unique_ptr<EmulatedMachine> FromText(const std::string& text,
                                                   std::string* error = nullptr);

  platform::DeviceHandle Open(const char* name) override;
  bool Control(platform::DeviceHandle device, uint32_t code, void* in, uint32_t in_length,
               void* out, uint32_t out_length, uint32_t* returned) override;
  void Close(platform::DeviceHandle device) override;

  // The device behind `letter` ('C' to 'Z'), or null when the letter does not exist.
  EmulatedDrive* Drive(char letter);
  const LetterConfig* Letter(char letter) const;
  // The machine as a whole: its name and its power supply.
  const std::string& Name() const;
  platform::PowerState Power() const;
  LetterStats Stats(char letter) const;
  // Handles open now, over all letters.
  int OpenHandles() const;
  // Makes the next `count` pass-throughs on `letter` fail.
  void FailPassThroughs(char letter, uint32_t count);

 private:
  struct State;
  State* state_;
};

}  // namespace emulator
