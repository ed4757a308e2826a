// A model of the target drive's side of the protocol (and of the other devices a machine
// may hold): INQUIRY, event status with tray and medium, eject, and the firmware download
// protocol with its staging area, checksum test, two commit passes and activation. It
// stands outside the system; tests and the demo talk to it through the emulated drive
// letters (emulator/machine.h) or the direct send entry (emulator/direct_entry.h).
//
// The download protocol as this drive implements it:
// - 0xCC sub-code 1 (mode): byte 2 is 1 to enter, 0 to leave the download mode; bytes 4-7
//   must carry the drive's model code, else CHECK CONDITION, ILLEGAL REQUEST 24/00.
//   Entering clears the staging area (to zero) and the session's progress. Leaving while
//   not in download mode is accepted and changes nothing.
// - 0xCB sub-code 1 (write): bytes 3-5 the drive address, byte 8 the count of 4096-byte
//   units, data out of exactly count x 4096 bytes (else 24/00); only in download mode
//   (else 2C/00), only at a 4096-byte boundary (else 24/00) inside 0x30000..0x1F0000
//   (else 21/00), into staging. A write takes back an accepted checksum.
// - 0xCC sub-code 4 (checksum): bytes 2-3, most significant first, must equal the sum
//   modulo 0x10000 of the staging area's big-endian 16-bit words, that is of what was
//   written (else 26/02); only in download mode.
// - 0xCB sub-code 4 (erase) and 2 (program), one block per command: bytes 2-8 a 56-bit
//   mask with exactly one bit set (else 24/00). Erase takes blocks 3 to 31, program blocks
//   3 to 30, each only in download mode, after an accepted checksum, and program only of a
//   block erased in this session (else 2C/00). A block is 64 KiB of drive address; blocks
//   3 to 30 hold the firmware image.
// - The first erase of an image block makes the flash corrupt; programming all 28 image
//   blocks in one session makes it whole again, holding the staged image.
// - Leaving the download mode (or a power cycle) restarts the drive from its flash: a whole
//   flash that was changed makes the staged image's firmware active, and INQUIRY reports
//   the revision its version characters (image bytes 1-3) give; a corrupt flash starts the
//   recovery firmware, with the drive's vendor and product and a revision whose second
//   character is '-' (1-00: the release line, then a shape no image version gives), which
//   takes the download protocol like any firmware; so does a whole image whose first byte
//   is not the firmware signature 0xB4. While in download mode the drive keeps running the
//   firmware it started with.
//
// Thread-safety: every public member may be called from any thread. Execute runs on the
// transport's thread (the simulator's worker, the direct entry's completion thread) while
// a test inspects; delays and stalls run outside the drive's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace emulator {

constexpr uint32_t kImageWindowStart = 0x30000;
constexpr uint32_t kImageWindowLength = 0x1C0000;
constexpr uint32_t kWriteUnit = 4096;
constexpr uint32_t kFlashBlockSize = 0x10000;
constexpr int kFirstImageBlock = 3;
constexpr int kLastImageBlock = 30;
constexpr int kLastEraseBlock = 31;

// Sense keys and the additional sense codes the drive reports.
constexpr uint8_t kSenseNotReady = 0x02;
constexpr uint8_t kSenseMediumError = 0x03;
constexpr uint8_t kSenseHardwareError = 0x04;
constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kSenseUnitAttention = 0x06;

enum class DeviceKind {
  TargetDrive,  // the optical drive of our model, with the download protocol
  HardDisk,     // peripheral type 0; INQUIRY and TEST UNIT READY only
  Other,        // any other device type; INQUIRY and TEST UNIT READY only
};

enum class Direction { None, In, Out };

// Per-command delays in milliseconds, spent before the command is carried out.
struct DelayProfile {
  uint32_t inquiry_ms = 0;
  uint32_t mode_ms = 0;      // 0xCC sub-code 1
  uint32_t write_ms = 0;     // 0xCB sub-code 1, per command
  uint32_t checksum_ms = 0;  // 0xCC sub-code 4
  uint32_t erase_ms = 0;     // 0xCB sub-code 4
  uint32_t program_ms = 0;   // 0xCB sub-code 2
  uint32_t eject_ms = 0;
  uint32_t other_ms = 0;

  // Zero everywhere: the tests' profile.
  static DelayProfile None() { return {}; }
  // Times that make a whole flash take about 30 seconds, most of it in the commit
  // passes, so that a progress bar visibly moves.
  static DelayProfile Demo();
};

// Which commands a fault takes: those whose operation code (and, when given, CDB byte 1)
// match; the occurrence counts matching commands from 1, over the drive's lifetime.
struct CommandMatch {
  int opcode = -1;    // -1: every command
  int sub_code = -1;  // -1: any CDB byte 1
};

struct Fault {
  enum class Action {
    CheckCondition,  // answer CHECK CONDITION with the sense below; the command is not carried out
    Stall,           // hold the command until ReleaseStalls (at most stall_ms), then carry it out
    StallFor,        // hold the command for stall_ms, then carry it out
    Disappear,       // the drive goes away from this command on, until Reappear
    CorruptData,     // flip one bit of a write's data on the way in, then carry it out
    Hold,            // hold the command until it is aborted (at most stall_ms); never carried out
    AnswerAfterAbort,  // hold it until it is aborted, then after_abort_ms more, then carry it out
  };
  CommandMatch match;
  uint32_t occurrence = 1;  // the first matching command affected
  uint32_t times = 1;       // how many consecutive matching commands; 0 = all from then on
  Action action = Action::CheckCondition;
  uint8_t sense_key = kSenseHardwareError;
  uint8_t asc = 0x44;  // internal target failure
  uint8_t ascq = 0x00;
  uint32_t stall_ms = 60000;
  uint32_t after_abort_ms = 2000;
};

struct DriveConfig {
  DeviceKind kind = DeviceKind::TargetDrive;
  // Peripheral device type in INQUIRY byte 0 (5 for the drive, 0 for a disk).
  uint8_t device_type = 0x05;
  std::string vendor = "ZANTHOR ";           // padded or cut to 8
  std::string product = "DVD-RW ZD-8800  ";  // padded or cut to 16
  std::string revision = "1.02";             // padded or cut to 4
  std::string model_code = "ZD88";           // 4 characters
  std::string recovery_revision = "1-00";    // '-' second
  bool medium_present = false;
  bool tray_open = false;
  uint32_t busy_polls = 0;     // event-status polls that report the device busy first
  bool flash_corrupt = false;  // start in the recovery state
  DelayProfile delays;
  std::vector<Fault> faults;  // in force from the start, as AddFault adds them

  // The defaults for a device of `kind` (a disk: type 0, vendor "GENERIC ", product
  // "EMULATED DISK   ", revision "1.00").
  static DriveConfig ForKind(DeviceKind kind);
};

// One command as the transport hands it over. `data` is the caller's buffer itself.
struct CommandRequest {
  const uint8_t* cdb = nullptr;
  uint8_t cdb_length = 0;
  Direction direction = Direction::None;
  uint8_t* data = nullptr;
  uint32_t data_length = 0;
  // Set by the transport when whoever sent the command has aborted it (a task-management
  // request): a command the drive is still holding is then not carried out. May be null.
  const std::atomic<bool>* aborted = nullptr;
  // The transport's own time-out (0: none): a command held for a hold fault longer than
  // this counts as aborted, as a storage stack aborts a command that outlived its request.
  uint32_t abort_after_ms = 0;
};

struct CommandResult {
  // False when the command never reached the device (it has disappeared): the
  // pass-through itself fails, and nothing below is meaningful.
  bool delivered = true;
  uint8_t scsi_status = 0;        // 0 GOOD, 2 CHECK CONDITION
  uint8_t sense[18] = {};         // fixed-format sense data with CHECK CONDITION
  uint32_t sense_length = 0;      // 18 with CHECK CONDITION, else 0
  uint32_t data_transferred = 0;  // bytes moved in the data phase
  // True when the command was aborted while the drive held it and was not carried out;
  // the status above is then only what a transport may pass on for it.
  bool aborted = false;
};

// What a trace entry records: a command, or a task-management request that reached the
// drive (the command bytes are then empty).
enum class TraceKind { Command, AbortTask, LunReset, OtherTaskManagement };

struct TraceEntry {
  TraceKind kind = TraceKind::Command;
  uint8_t cdb[16] = {};
  uint8_t cdb_length = 0;
  Direction direction = Direction::None;
  uint32_t data_length = 0;
  bool delivered = true;
  uint8_t scsi_status = 0;
  uint8_t sense_key = 0, asc = 0, ascq = 0;
  bool aborted = false;               // aborted while held, not carried out
  bool answered_after_abort = false;  // aborted while held, carried out all the same
  uint32_t tasks = 0;                 // task-management: the commands it names
};

enum class Mode { Normal, Download };

enum class ActiveFirmware {
  Original,  // the firmware the drive was configured with
  Updated,   // a firmware this drive received and activated
  Recovery,  // the recovery firmware: the flash is corrupt
};

struct Verdict {
  Mode mode = Mode::Normal;
  ActiveFirmware active = ActiveFirmware::Original;
  char active_revision[5] = {};  // what INQUIRY reports now, terminated
  bool flash_corrupt = false;    // the image blocks do not hold a whole firmware
  bool checksum_accepted = false;
  uint32_t blocks_erased = 0;      // bit k: block k erased in the current session
  uint32_t blocks_programmed = 0;  // bit k: block k programmed in the current session
  uint32_t commits_started = 0;    // erase and program commands carried out, lifetime
};

class EmulatedDrive {
 public:
  explicit EmulatedDrive(const DriveConfig& config = DriveConfig());
  ~EmulatedDrive();
  EmulatedDrive(const EmulatedDrive&) = delete;
  EmulatedDrive& operator=(const EmulatedDrive&) = delete;

  // Carries out one command: traces it, applies faults and delays, answers. May block for
  // a delay or a stall. Any thread.
  CommandResult Execute(const CommandRequest& request);

  // The standard INQUIRY reply the drive gives now (96 bytes), as the system's inquiry
  // data query would also report it.
  std::vector<uint8_t> InquiryReply() const;
  uint8_t DeviceType() const;
  // False while the drive has disappeared.
  bool Present() const;

  // ---- Test controls --------------------------------------------------------------
  void AddFault(const Fault& fault);
  void ClearFaults();
  // Ends every stall that is holding a command now or will hold one later (until
  // ClearFaults); the commands are then carried out.
  void ReleaseStalls();
  void Disappear();
  void Reappear();
  void InsertMedium();  // closes the tray with a medium in it
  void SetBusyPolls(uint32_t polls);
  // Restarts the drive from its flash, as leaving the download mode does.
  void PowerCycle();
  // Task-management requests, recorded in the trace. The commands an abort names are
  // stopped by the transport through their CommandRequest::aborted; a logical unit reset
  // keeps the download session and, unless `unit_attention` is false (a transport that
  // reports the reset to its initiators itself), leaves a unit attention (6/29/00) for the
  // next command other than INQUIRY and REQUEST SENSE.
  void NoteTaskManagement(TraceKind kind, uint32_t tasks, bool unit_attention = true);

  // ---- Introspection --------------------------------------------------------------
  // Every command received, in order (the first 200000 of them).
  std::vector<TraceEntry> Trace() const;
  size_t TraceSize() const;
  void ClearTrace();
  Mode CurrentMode() const;
  Verdict GetVerdict() const;
  // True when the image blocks of the flash hold `image` byte for byte (`length` up to
  // kImageWindowLength; the rest of the window is not compared).
  bool FlashHolds(const uint8_t* image, size_t length) const;
  // Commands currently being carried out (inside Execute, a stall or a delay included).
  int CommandsInProgress() const;

 private:
  struct State;
  State* state_;
};

const char* DirectionName(Direction direction);

// The transformation from image version characters to a revision: a letter first gives
// b2,'0',b3,b1; anything else gives b1,'.',b2,b3. `out` receives 4 characters and a
// terminator.
void RevisionFromVersion(uint8_t b1, uint8_t b2, uint8_t b3, char out[5]);

// A firmware image of kImageWindowLength bytes for tests and the demo: the signature byte
// 0xB4, the three version characters, then filler that depends on `seed`.
std::vector<uint8_t> BuildFirmwareImage(uint8_t b1, uint8_t b2, uint8_t b3, uint32_t seed = 1);

// The sum modulo 0x10000 of the big-endian 16-bit words of `data` (a trailing odd byte
// counts as a high byte).
uint16_t WordSum(const uint8_t* data, size_t length);

}  // namespace emulator
