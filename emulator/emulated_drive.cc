/*
 * Models a flashable optical drive, or by kind a plainer device that answers just INQUIRY and TEST
 * UNIT READY. Execute takes a command through three phases: under the lock it traces the command
 * and picks a fault, without the lock it waits out stalls and delays, and under the lock again
 * State::Carry runs the handler and the result is filled in. An update must go in order: download
 * mode, writes into the staging buffer, a matching checksum, erase and then program of the blocks.
 * Restart, reached by leaving download mode or by a power cycle, then decides which firmware runs.
 */
#include "emulator/emulated_drive.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "emulator/media_commands.h"

namespace emulator {
namespace {

constexpr size_t kInquiryReplyLength = 96;
// The trace stops growing here. Execute also uses the value as the index of an unrecorded command,
// since no valid index reaches it.
constexpr size_t kMaxTrace = 200000;
// One bit per image block, first to last inclusive. With blocks 1 to 3, for example, it is (16 -
// 1) & ~(2 - 1) = 0b1110.
constexpr uint32_t kAllImageBlocks =
    ((1u << (kLastImageBlock + 1)) - 1) & ~((1u << kFirstImageBlock) - 1);
constexpr uint8_t kFirmwareSignature = 0xB4;

// Fills a fixed-width field without a terminator: "1.0" in width 4 becomes "1.0 ", and longer text
// is cut at the width.
void CopyPadded(const std::string& text, char* out, size_t width) {
  std::memset(out, ' ', width);
  std::memcpy(out, text.data(), std::min(text.size(), width));
}

bool IsAsciiLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The bytes a flash that was never written by this drive holds: a fixed filler, with a
// signature and version characters that give the configured revision when it has one
// of the two shapes a version produces.
uint8_t OriginalByte(const char revision[4], uint32_t offset) {
  if (offset == 0) return kFirmwareSignature;
  if (offset <= 3) {
    // The inverse of RevisionFromVersion: "105B" gives the version bytes B, 1, 5 and "1.05" gives
    // 1, 0, 5, so both are reported unchanged when built back from the flash.
    const bool letter_form = revision[1] == '0' && IsAsciiLetter(revision[3]);
    const char version[3] = {letter_form ? revision[3] : revision[0],
                             letter_form ? revision[0] : revision[2],
                             letter_form ? revision[2] : revision[3]};
    return static_cast<uint8_t>(version[offset - 1]);
  }
  // The filler depends on the offset alone, so an untouched flash need not be stored: FlashByte,
  // FlashHolds and MaterializeFlash compute the same bytes whenever they are asked.
  uint32_t x = offset * 2654435761u;
  x ^= x >> 15;
  return static_cast<uint8_t>(x >> 7);
}

// A configured fault with the number of matching commands seen since it was added; Execute
// compares that number with the fault's occurrence and times.
struct ActiveFault {
  Fault fault;
  uint32_t matched = 0;
};

// The drive's answer to one command; the media commands answer in the same form.
using Answer = MediaAnswer;

Answer Check(uint8_t key, uint8_t asc, uint8_t ascq = 0) { return CheckCondition(key, asc, ascq); }

Answer InvalidField() { return Check(kSenseIllegalRequest, 0x24); }
Answer SequenceError() { return Check(kSenseIllegalRequest, 0x2C); }

}  // namespace

DelayProfile DelayProfile::Demo() {
  DelayProfile d;
  d.inquiry_ms = 20;
  d.mode_ms = 300;
  d.write_ms = 50;
  d.checksum_ms = 400;
  d.erase_ms = 400;
  d.program_ms = 450;
  d.eject_ms = 1500;
  d.other_ms = 10;
  return d;
}

// The target drive keeps the defaults of DriveConfig. The other kinds get an identity of their
// own, so that a search for the target model has something to reject.
DriveConfig DriveConfig::ForKind(DeviceKind kind) {
  DriveConfig c;
  c.kind = kind;
  if (kind == DeviceKind::HardDisk) {
    c.device_type = 0x00;
  } else if (kind == DeviceKind::Other) {
    c.device_type = 0x1F;
  }
  if (kind != DeviceKind::TargetDrive) {
    c.vendor = "GENERIC ";
    c.product = kind == DeviceKind::HardDisk ? "EMULATED DISK   " : "EMULATED DEVICE ";
    c.revision = "1.00";
  }
  return c;
}

const char* DirectionName(Direction direction) {
  switch (direction) {
    case Direction::In: return "in";
    case Direction::Out: return "out";
    case Direction::None: break;
  }
  return "none";
}

// The revision a drive reports for an image's version characters. Written here again on
// purpose rather than calling the loader's BuildUpdateVersion: the drive stands outside
// the system, and a fault in the loader must not be mirrored by the model it is tested
// against.
void RevisionFromVersion(uint8_t b1, uint8_t b2, uint8_t b3, char out[5]) {
  // A letter in first place selects the letter shape: B, 1, 5 gives "105B". Anything else gives
  // the dot shape: 1, 0, 5 gives "1.05".
  if (IsAsciiLetter(b1)) {
    out[0] = static_cast<char>(b2);
    out[1] = '0';
    out[2] = static_cast<char>(b3);
    out[3] = static_cast<char>(b1);
  } else {
    out[0] = static_cast<char>(b1);
    out[1] = '.';
    out[2] = static_cast<char>(b2);
    out[3] = static_cast<char>(b3);
  }
  out[4] = 0;
}

// The same seed and version give the same image. The signature and version are written over the
// finished filler, so two images of one seed differ in the version bytes alone.
std::vector<uint8_t> BuildFirmwareImage(uint8_t b1, uint8_t b2, uint8_t b3, uint32_t seed) {
  std::vector<uint8_t> image(kImageWindowLength);
  uint32_t x = seed * 2246822519u + 0x9E3779B9u;
  for (uint8_t& byte : image) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<uint8_t>(x >> 11);
  }
  image[0] = kFirmwareSignature;
  image[1] = b1;
  image[2] = b2;
  image[3] = b3;
  return image;
}

// Adds big-endian 16-bit words modulo 65536, an odd last byte counting as the high half of a word:
// 12 34 56 (hex) gives 1234 + 5600 = 6834.
uint16_t WordSum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += (uint32_t(data[i]) << 8) | data[i + 1];
  if (i < length) sum += uint32_t(data[i]) << 8;
  return static_cast<uint16_t>(sum);
}

// Everything behind an EmulatedDrive. The member functions take no lock themselves: their callers
// hold it, because the handlers change several fields that must agree. The atomic stalls_released
// is the exception, as waiting commands read it without the lock.
struct EmulatedDrive::State {
  mutable platform::CriticalSection lock;
  DriveConfig config;
  char vendor[8];
  char product[16];
  char original_revision[4];
  char recovery_revision[4];
  char model_code[4];

  // What runs now.
  Mode mode = Mode::Normal;
  // What runs now, as opposed to what the flash holds. After construction both this and
  // active_revision change in Restart alone, so erasing or programming does not alter the reported
  // revision at once.
  ActiveFirmware active = ActiveFirmware::Original;
  char active_revision[4];
  bool present = true;
  bool medium = false;
  bool tray_open = false;
  uint8_t pending_media_event = 0;  // media event code reported once by the next poll
  bool removal_prevented = false;
  bool unit_attention = false;  // a reset is reported once, by the next command
  uint32_t busy_polls = 0;
  DelayProfile delays;

  // The flash: empty until first touched, standing for the original content.
  std::vector<uint8_t> flash;
  // Set by the first erase of an image block and cleared when the last missing block is
  // programmed; it takes effect at the next Restart.
  bool flash_corrupt = false;
  bool flash_changed = false;  // holds a whole firmware other than the running one

  // The download session.
  std::vector<uint8_t> staging;
  // Permission to erase and program. A later write or a new entry into download mode withdraws it,
  // so the blocks committed are the ones that were summed.
  bool checksum_accepted = false;
  // Bit n stands for block n, here and in programmed. Both cover the current download session.
  uint32_t erased = 0;
  uint32_t programmed = 0;
  uint32_t commits = 0;

  std::vector<ActiveFault> faults;
  std::atomic<bool> stalls_released{false};
  std::vector<TraceEntry> trace;
  // Commands that are between the two locked phases of Execute. The destructor waits for this to
  // reach 0.
  int in_progress = 0;

  // Must run before the first change to the flash, so that blocks not yet erased keep their
  // original content. Later calls do nothing.
  void MaterializeFlash() {
    if (!flash.empty()) return;
    flash.resize(kImageWindowLength);
    for (uint32_t i = 0; i < kImageWindowLength; ++i) flash[i] = OriginalByte(original_revision, i);
  }

  uint8_t FlashByte(uint32_t offset) const {
    return flash.empty() ? OriginalByte(original_revision, offset) : flash[offset];
  }

  // Starts the firmware the flash holds, as after a reset.
  void Restart() {
    mode = Mode::Normal;
    // clear() alone would keep the window-sized allocation for a buffer that normal mode does not
    // use.
    staging.clear();
    staging.shrink_to_fit();
    checksum_accepted = false;
    erased = programmed = 0;
    // A whole image without the firmware signature does not start either.
    if (flash_changed && FlashByte(0) != kFirmwareSignature) flash_corrupt = true;
    // Corruption is tested first, since an image with a wrong signature has both flags set and
    // must end in recovery. With neither flag set, as after a download session that erased no
    // image block, the running firmware stays as it was.
    if (flash_corrupt) {
      active = ActiveFirmware::Recovery;
      std::memcpy(active_revision, recovery_revision, 4);
    } else if (flash_changed) {
      active = ActiveFirmware::Updated;
      char revision[5];
      RevisionFromVersion(FlashByte(1), FlashByte(2), FlashByte(3), revision);
      std::memcpy(active_revision, revision, 4);
    }
    flash_changed = false;
  }

  // Called under the lock, but Execute sleeps for the result after releasing it, so a slow command
  // does not block the state queries.
  uint32_t DelayFor(const uint8_t* cdb) const {
    switch (cdb[0]) {
      case 0x12: return delays.inquiry_ms;
      case 0x1B: return delays.eject_ms;
      case 0xCC: return cdb[1] == 4 ? delays.checksum_ms : delays.mode_ms;
      case 0xCB:
        if (cdb[1] == 1) return delays.write_ms;
        if (cdb[1] == 4) return delays.erase_ms;
        if (cdb[1] == 2) return delays.program_ms;
        return delays.other_ms;
      default: return delays.other_ms;
    }
  }

  std::vector<uint8_t> Inquiry() const {
    std::vector<uint8_t> r(kInquiryReplyLength, 0);
    r[0] = config.device_type;
    r[1] = config.kind == DeviceKind::HardDisk ? 0x00 : 0x80;  // removable medium
    r[2] = 0x05;                                               // SPC-3
    r[3] = 0x02;                                               // response data format
    // The additional length counts the bytes after byte 4: 96 - 5 = 91.
    r[4] = static_cast<uint8_t>(kInquiryReplyLength - 5);
    std::memcpy(&r[8], vendor, 8);
    std::memcpy(&r[16], product, 16);
    // The running revision, not the configured one: this is where a host sees that an update or
    // the recovery firmware has started.
    std::memcpy(&r[32], active_revision, 4);
    std::memcpy(&r[36], "2026/12/18", 10);  // vendor-specific: firmware date
    return r;
  }

  Answer DoInquiry(const CommandRequest& rq) {
    const uint8_t* cdb = rq.cdb;
    // With the EVPD bit set the command asks for a product data page; without it a nonzero page
    // code is an error.
    if (cdb[1] & 0x01)
      return (AnswerProductDataPage(cdb, config.device_type, InData(rq), InLength(rq)));
    if (cdb[2] != 0) return InvalidField();
    const uint32_t allocation = (uint32_t(cdb[3]) << 8) | cdb[4];
    Answer a;
    if (rq.direction == Direction::In && rq.data) {
      const std::vector<uint8_t> reply = Inquiry();
      // A short allocation truncates the reply and is no error: allocation 36 with a 255-byte
      // buffer transfers 36 bytes, just enough to include the revision at 32 to 35.
      a.transferred = std::min<uint32_t>({allocation, rq.data_length, uint32_t(reply.size())});
      std::memcpy(rq.data, reply.data(), a.transferred);
    }
    return a;
  }

  // Null for a command that is not data-in, and InLength is then 0, so the answering functions are
  // not handed a buffer that the caller meant as output.
  static uint8_t* InData(const CommandRequest& rq) {
    return rq.direction == Direction::In ? rq.data : nullptr;
  }
  static uint32_t InLength(const CommandRequest& rq) {
    return rq.direction == Direction::In && rq.data ? rq.data_length : 0;
  }
  // Works on a copy of the medium state. Of what the media command changes there, only the removal
  // lock is taken back into the drive.
  Answer DoMediaCommand(const CommandRequest& rq) {
    MediaState media;
    media.device_type = config.device_type;
    media.medium = medium;
    media.tray_open = tray_open;
    media.removal_prevented = removal_prevented;
    const Answer a = AnswerMediaCommand(rq.cdb, InData(rq), InLength(rq), &media);
    removal_prevented = media.removal_prevented;
    return a;
  }

  Answer DoTestUnitReady() {
    if (config.kind != DeviceKind::TargetDrive) return {};
    if (!medium) return Check(kSenseNotReady, 0x3A, tray_open ? 0x02 : 0x01);
    return {};
  }

  Answer DoStartStop(const CommandRequest& rq) {
    const bool load_eject = rq.cdb[4] & 0x02;
    const bool start = rq.cdb[4] & 0x01;
    // Without the load/eject bit the command merely starts or stops the disc, which has no effect
    // on this model.
    if (!load_eject) return {};
    if (removal_prevented) return Check(kSenseIllegalRequest, 0x53, 0x02);
    if (start) {
      // Closing the tray brings no medium back, because the eject took it out; InsertMedium is
      // what puts one in.
      tray_open = false;
    } else {
      if (medium) pending_media_event = 3;  // media removal
      tray_open = true;
      medium = false;  // the tray opens and the medium is taken out
    }
    return {};
  }

  Answer DoEventStatus(const CommandRequest& rq) {
    const uint8_t* cdb = rq.cdb;
    if (!(cdb[1] & 0x01)) return InvalidField();  // only polled operation
    const uint8_t request = cdb[4];
    const uint32_t allocation = (uint32_t(cdb[7]) << 8) | cdb[8];
    uint8_t reply[8] = {};
    size_t length = 8;
    reply[3] = 0x50;  // supported classes: media, device busy
    // One class is answered per poll, busy before media. With busy_polls at 2 and request 0x50,
    // two polls report busy and the third reports the media class; a pending media event waits
    // until then.
    if ((request & 0x40) && busy_polls > 0) {
      --busy_polls;
      reply[2] = 6;
      reply[4] = 1;  // busy event
      reply[5] = 3;  // deferred: busy
    } else if (request & 0x10) {
      reply[2] = 4;
      reply[4] = pending_media_event;
      pending_media_event = 0;
      reply[5] = static_cast<uint8_t>((tray_open ? 0x01 : 0) | (medium ? 0x02 : 0));
    } else if (request & 0x40) {
      reply[2] = 6;
    } else {
      reply[2] = 0x80;  // no event available in the requested classes
      length = 4;
    }
    // The length field does not count its own two bytes: 8 gives 6, and the bare 4-byte header
    // gives 2.
    reply[1] = static_cast<uint8_t>(length - 2);
    Answer a;
    if (rq.direction == Direction::In && rq.data) {
      a.transferred = std::min<uint32_t>({allocation, rq.data_length, uint32_t(length)});
      std::memcpy(rq.data, reply, a.transferred);
    }
    return a;
  }

  bool ModelCodeMatches(const uint8_t* cdb) const {
    return std::memcmp(&cdb[4], model_code, 4) == 0;
  }

  Answer DoMode(const CommandRequest& rq) {
    const uint8_t mode_byte = rq.cdb[2];
    if (mode_byte > 1 || !ModelCodeMatches(rq.cdb)) return InvalidField();
    if (mode_byte == 1) {
      // Entering again starts a fresh session: staged data, the accepted checksum and the block
      // masks are lost. The flash and its corrupt flag stay, so a half-erased drive still needs a
      // full update.
      mode = Mode::Download;
      staging.assign(kImageWindowLength, 0);
      checksum_accepted = false;
      erased = programmed = 0;
    } else if (mode == Mode::Download) {
      Restart();
    }
    return {};
  }

  Answer DoChecksum(const CommandRequest& rq) {
    if (mode != Mode::Download) return SequenceError();
    const uint16_t given = static_cast<uint16_t>((rq.cdb[2] << 8) | rq.cdb[3]);
    // Sums the whole window, with places not written in this session counting as zero. A wrong
    // value also cancels an earlier acceptance.
    checksum_accepted = WordSum(staging.data(), staging.size()) == given;
    if (!checksum_accepted) return Check(kSenseIllegalRequest, 0x26, 0x02);
    return {};
  }

  Answer DoWrite(const CommandRequest& rq, bool corrupt) {
    if (mode != Mode::Download) return SequenceError();
    const uint32_t address = (uint32_t(rq.cdb[3]) << 16) | (uint32_t(rq.cdb[4]) << 8) | rq.cdb[5];
    const uint32_t count = rq.cdb[8];
    const uint32_t length = count * kWriteUnit;
    if (count == 0 || address % kWriteUnit != 0) return InvalidField();
    // The lower bound is tested first, because the unsigned subtraction would wrap for an address
    // below the window.
    if (address < kImageWindowStart || address - kImageWindowStart + length > kImageWindowLength) {
      return Check(kSenseIllegalRequest, 0x21);
    }
    if (rq.direction != Direction::Out || !rq.data || rq.data_length != length) {
      return InvalidField();
    }
    uint8_t* target = &staging[address - kImageWindowStart];
    std::memcpy(target, rq.data, length);
    // One flipped bit changes the 16-bit sum by 0x10 or 0x1000, up or down, so the checksum of the
    // data as sent is refused until the place is written again.
    if (corrupt) target[length / 2] ^= 0x10;
    checksum_accepted = false;
    Answer a;
    a.transferred = length;
    return a;
  }

  // The block a one-bit mask names, or -1.
  static int MaskBlock(const uint8_t* cdb) {
    // Bytes 2 to 8 form a 56-bit big-endian mask whose lowest bit is block 0, so byte 8 = 0x10
    // names block 4. mask & (mask - 1) removes the lowest set bit: 0x10 leaves 0 and passes, 0x18
    // leaves 0x10 and is refused.
    uint64_t mask = 0;
    for (int i = 2; i <= 8; ++i) mask = (mask << 8) | cdb[i];
    if (mask == 0 || (mask & (mask - 1)) != 0) return -1;
    int bit = 0;
    while (!(mask & 1)) {
      mask >>= 1;
      ++bit;
    }
    return bit;
  }

  Answer DoCommit(const CommandRequest& rq) {
    const bool erase = rq.cdb[1] == 4;
    const int block = MaskBlock(rq.cdb);
    // Erase may reach past the image, up to kLastEraseBlock; for such blocks just the masks
    // change, since the modelled flash holds the image window alone.
    const int last = erase ? kLastEraseBlock : kLastImageBlock;
    if (block < kFirstImageBlock || block > last) return InvalidField();
    if (mode != Mode::Download || !checksum_accepted) return SequenceError();
    const uint32_t bit = 1u << block;
    const bool image_block = block <= kLastImageBlock;
    // Relative to the window start, which is where both flash and staging begin, so one offset
    // serves both.
    const uint32_t offset = uint32_t(block) * kFlashBlockSize - kImageWindowStart;
    ++commits;
    if (erase) {
      erased |= bit;
      programmed &= ~bit;
      if (image_block) {
        MaterializeFlash();
        std::memset(&flash[offset], 0xFF, kFlashBlockSize);
        // From here until the image blocks are all programmed there is no whole firmware, so a
        // restart in between comes up in recovery.
        flash_corrupt = true;
        flash_changed = false;
      }
      return {};
    }
    // Besides enforcing erase before program, this ensures that the flash exists: an image block's
    // erased bit is set in the same step that calls MaterializeFlash.
    if (!(erased & bit)) return SequenceError();
    std::memcpy(&flash[offset], &staging[offset], kFlashBlockSize);
    programmed |= bit;
    if ((programmed & kAllImageBlocks) == kAllImageBlocks) {
      flash_corrupt = false;
      flash_changed = true;
    }
    return {};
  }

  Answer Carry(const CommandRequest& rq, bool corrupt) {
    const uint8_t* cdb = rq.cdb;
    // After a reset the next command is refused without being carried out, and the host must send
    // it again. INQUIRY (0x12) and REQUEST SENSE (0x03) pass and leave the condition pending.
    if (unit_attention && cdb[0] != 0x12 && cdb[0] != 0x03) {
      unit_attention = false;
      return Check(kSenseUnitAttention, 0x29);
    }
    switch (cdb[0]) {
      case 0x12: return DoInquiry(rq);
      case 0x00: return DoTestUnitReady();
      default: break;
    }
    if (config.kind != DeviceKind::TargetDrive) return Check(kSenseIllegalRequest, 0x20);
    if (IsMediaCommand(cdb[0])) return DoMediaCommand(rq);
    switch (cdb[0]) {
      case 0x1B: return DoStartStop(rq);
      case 0x4A: return DoEventStatus(rq);
      case 0xCC:
        if (cdb[1] == 1) return DoMode(rq);
        if (cdb[1] == 4) return DoChecksum(rq);
        return InvalidField();
      case 0xCB:
        if (cdb[1] == 1) return DoWrite(rq, corrupt);
        if (cdb[1] == 4 || cdb[1] == 2) return DoCommit(rq);
        return InvalidField();
      default: return Check(kSenseIllegalRequest, 0x20);
    }
  }
};

EmulatedDrive::EmulatedDrive(const DriveConfig& config) : state_(new State) {
  State& s = *state_;
  s.config = config;
  CopyPadded(config.vendor, s.vendor, 8);
  CopyPadded(config.product, s.product, 16);
  CopyPadded(config.revision, s.original_revision, 4);
  CopyPadded(config.recovery_revision, s.recovery_revision, 4);
  CopyPadded(config.model_code, s.model_code, 4);
  std::memcpy(s.active_revision, s.original_revision, 4);
  s.medium = config.medium_present;
  s.tray_open = config.tray_open;
  s.busy_polls = config.busy_polls;
  s.delays = config.delays;
  for (const Fault& fault : config.faults) s.faults.push_back(ActiveFault{fault, 0});
  if (config.flash_corrupt) {
    // The content of a flash that was corrupt from the start is left unknown (see
    // FlashHolds), which spares a machine of such drives their memory.
    s.flash_corrupt = true;
    s.active = ActiveFirmware::Recovery;
    std::memcpy(s.active_revision, s.recovery_revision, 4);
  }
}

EmulatedDrive::~EmulatedDrive() {
  // A command still inside Execute (stalled, say) must finish before the state goes.
  state_->stalls_released = true;
  // Stalls that heed the release end at once, but a StallFor fault ignores it and is waited for
  // here. No new command may be started once destruction has begun.
  for (int i = 0; i < 10000; ++i) {
    {
      platform::ScopedCriticalSection hold(state_->lock);
      if (state_->in_progress == 0) break;
    }
    platform::SleepMs(1);
  }
  delete state_;
}

// Safe to call from several threads at once: the lock is released while a command waits, and the
// state may change meanwhile, which is why presence is checked again afterwards.
CommandResult EmulatedDrive::Execute(const CommandRequest& given) {
  State& s = *state_;
  CommandResult result;
  TraceEntry entry;
  const bool well_formed = given.cdb && given.cdb_length >= 1 && given.cdb_length <= 16;
  // The handlers read command bytes at fixed places; a short command reads zeros there
  // rather than whatever follows it in the caller's memory.
  if (well_formed) std::memcpy(entry.cdb, given.cdb, given.cdb_length);
  CommandRequest request = given;
  request.cdb = entry.cdb;
  entry.cdb_length = well_formed ? request.cdb_length : 0;
  entry.direction = request.direction;
  entry.data_length = request.data_length;

  bool fault_fires = false;
  Fault fired;  // meaningful only when fault_fires
  // Stays at this value when the trace is full, and the later tests against the trace size then
  // skip the update.
  size_t trace_index = kMaxTrace;
  uint32_t delay = 0;
  {
    platform::ScopedCriticalSection hold(s.lock);
    if (!s.present) {
      entry.delivered = false;
      if (s.trace.size() < kMaxTrace) s.trace.push_back(entry);
      result.delivered = false;
      return result;
    }
    if (well_formed) {
      for (ActiveFault& f : s.faults) {
        const CommandMatch& m = f.fault.match;
        if (m.opcode >= 0 && m.opcode != request.cdb[0]) continue;
        if (m.sub_code >= 0 && (request.cdb_length < 2 || m.sub_code != request.cdb[1])) continue;
        // Counted even when an earlier fault in the list already fires, so the occurrence numbers
        // of overlapping faults do not depend on each other.
        const uint32_t n = ++f.matched;
        // Occurrence 2 with times 3 fires on matches 2, 3 and 4; times 0 fires from the occurrence
        // onwards without end. The first comparison keeps the unsigned subtraction from wrapping.
        const bool in_range = n >= f.fault.occurrence &&
                              (f.fault.times == 0 || n - f.fault.occurrence < f.fault.times);
        if (in_range && !fault_fires) {
          fault_fires = true;
          fired = f.fault;
        }
      }
      delay = s.DelayFor(request.cdb);
    }
    // The drive is gone before the command reaches it, so that command is traced as undelivered
    // too.
    if (fault_fires && fired.action == Fault::Action::Disappear) s.present = false;
    if (!s.present) {
      entry.delivered = false;
      if (s.trace.size() < kMaxTrace) s.trace.push_back(entry);
      result.delivered = false;
      return result;
    }
    if (s.trace.size() < kMaxTrace) {
      trace_index = s.trace.size();
      s.trace.push_back(entry);
    }
    ++s.in_progress;
  }

  const Fault::Action action = fired.action;
  const bool holds = action == Fault::Action::Stall || action == Fault::Action::StallFor ||
                     action == Fault::Action::Hold || action == Fault::Action::AnswerAfterAbort;
  bool aborted = false;
  if (fault_fires && holds) {
    const uint64_t start = platform::MonotonicMs();
    // stall_ms bounds the wait even when nobody releases or aborts it. Hold and AnswerAfterAbort
    // also count the request's own abort_after_ms as an abort; the two stall actions react to the
    // aborted flag alone.
    while (platform::MonotonicMs() - start < fired.stall_ms) {
      if (action != Fault::Action::StallFor && s.stalls_released) break;
      const bool timed_out =
          request.abort_after_ms != 0 &&
          (action == Fault::Action::Hold || action == Fault::Action::AnswerAfterAbort) &&
          platform::MonotonicMs() - start >= request.abort_after_ms;
      if ((request.aborted && request.aborted->load()) || timed_out) {
        aborted = true;
        break;
      }
      platform::SleepMs(1);
    }
  }
  // This fault models a drive that answers although it was told to stop: the command goes on to be
  // carried out and may change the state, while other aborted commands leave it untouched.
  const bool answers_late = aborted && action == Fault::Action::AnswerAfterAbort;
  if (answers_late) platform::SleepMs(fired.after_abort_ms);
  if (delay && !aborted) platform::SleepMs(delay);
  // Aborted while it waited to be carried out (a reset takes every command in progress).
  if (!answers_late && request.aborted && request.aborted->load()) aborted = true;

  platform::ScopedCriticalSection hold(s.lock);
  --s.in_progress;
  if (aborted && !answers_late) {
    // A drive drops an aborted command it has not begun to carry out.
    if (trace_index < s.trace.size()) s.trace[trace_index].aborted = true;
    result.aborted = true;
    return result;
  }
  if (answers_late && trace_index < s.trace.size())
    s.trace[trace_index].answered_after_abort = true;
  if (!s.present) {
    // It went away while the command was held.
    if (trace_index < s.trace.size()) s.trace[trace_index].delivered = false;
    result.delivered = false;
    return result;
  }
  Answer answer;
  if (!well_formed) {
    answer = InvalidField();
  } else if (fault_fires && action == Fault::Action::CheckCondition) {
    // The fault replaces the handler, so the drive's state does not change and a pending unit
    // attention stays pending.
    answer = Check(fired.sense_key, fired.asc, fired.ascq);
  } else {
    answer = s.Carry(request, fault_fires && action == Fault::Action::CorruptData);
  }
  result.scsi_status = answer.status;
  result.data_transferred = answer.transferred;
  if (answer.status != 0) {
    // Fixed-format sense data: the additional length 10 counts the bytes after byte 7, which makes
    // 18 in all.
    result.sense[0] = 0x70;
    result.sense[2] = answer.key;
    result.sense[7] = 10;
    result.sense[12] = answer.asc;
    result.sense[13] = answer.ascq;
    result.sense_length = 18;
  }
  if (trace_index < s.trace.size()) {
    TraceEntry& t = s.trace[trace_index];
    t.scsi_status = answer.status;
    t.sense_key = answer.key;
    t.asc = answer.asc;
    t.ascq = answer.ascq;
  }
  return result;
}

// Reads the reply directly, with no trace entry, delay or fault, and even while the drive is
// absent.
std::vector<uint8_t> EmulatedDrive::InquiryReply() const {
  platform::ScopedCriticalSection hold(state_->lock);
  return state_->Inquiry();
}

uint8_t EmulatedDrive::DeviceType() const {
  platform::ScopedCriticalSection hold(state_->lock);
  return state_->config.device_type;
}

bool EmulatedDrive::Present() const {
  platform::ScopedCriticalSection hold(state_->lock);
  return state_->present;
}

// The count starts at 0, so the occurrence is measured from this moment and not from the drive's
// creation.
void EmulatedDrive::AddFault(const Fault& fault) {
  platform::ScopedCriticalSection hold(state_->lock);
  state_->faults.push_back(ActiveFault{fault, 0});
}

// Also arms stalls again after ReleaseStalls. A command already waiting works on its own copy of
// the fault and is not let go by this.
void EmulatedDrive::ClearFaults() {
  platform::ScopedCriticalSection hold(state_->lock);
  state_->faults.clear();
  state_->stalls_released = false;
}

// Takes effect until ClearFaults: later Stall, Hold and AnswerAfterAbort faults then end their
// wait on the first pass.
void EmulatedDrive::ReleaseStalls() { state_->stalls_released = true; }

void EmulatedDrive::Disappear() {
  platform::ScopedCriticalSection hold(state_->lock);
  state_->present = false;
}

// Comes back exactly as it left, download session included; PowerCycle is what restarts the
// firmware.
void EmulatedDrive::Reappear() {
  platform::ScopedCriticalSection hold(state_->lock);
  state_->present = true;
}

void EmulatedDrive::InsertMedium() {
  platform::ScopedCriticalSection hold(state_->lock);
  state_->medium = true;
  state_->tray_open = false;
  // Replaces a removal not yet polled, so the host then sees just the new medium.
  state_->pending_media_event = 2;  // new media
}

void EmulatedDrive::NoteTaskManagement(TraceKind kind, uint32_t tasks, bool unit_attention) {
  platform::ScopedCriticalSection hold(state_->lock);
  State& s = *state_;
  TraceEntry entry;
  entry.kind = kind;
  entry.tasks = tasks;
  if (s.trace.size() < kMaxTrace) s.trace.push_back(entry);
  if (kind == TraceKind::LunReset && unit_attention) s.unit_attention = true;
}

void EmulatedDrive::SetBusyPolls(uint32_t polls) {
  platform::ScopedCriticalSection hold(state_->lock);
  state_->busy_polls = polls;
}

// Drops the download session and starts what the flash holds. Medium, tray, removal lock and
// faults are left alone.
void EmulatedDrive::PowerCycle() {
  platform::ScopedCriticalSection hold(state_->lock);
  state_->Restart();
}

std::vector<TraceEntry> EmulatedDrive::Trace() const {
  platform::ScopedCriticalSection hold(state_->lock);
  return state_->trace;
}

size_t EmulatedDrive::TraceSize() const {
  platform::ScopedCriticalSection hold(state_->lock);
  return state_->trace.size();
}

void EmulatedDrive::ClearTrace() {
  platform::ScopedCriticalSection hold(state_->lock);
  state_->trace.clear();
}

Mode EmulatedDrive::CurrentMode() const {
  platform::ScopedCriticalSection hold(state_->lock);
  return state_->mode;
}

// Copied under one lock, so the fields belong to the same moment. flash_corrupt can be true while
// the old firmware is still active, namely between an erase and the next restart.
Verdict EmulatedDrive::GetVerdict() const {
  platform::ScopedCriticalSection hold(state_->lock);
  const State& s = *state_;
  Verdict v;
  v.mode = s.mode;
  v.active = s.active;
  std::memcpy(v.active_revision, s.active_revision, 4);
  v.flash_corrupt = s.flash_corrupt;
  v.checksum_accepted = s.checksum_accepted;
  v.blocks_erased = s.erased;
  v.blocks_programmed = s.programmed;
  v.commits_started = s.commits;
  return v;
}

// Compares the first `length` bytes of the window. A flash not yet stored is compared with the
// computed original content, unless it was corrupt from the start; then its content is unknown and
// the answer is false.
bool EmulatedDrive::FlashHolds(const uint8_t* image, size_t length) const {
  if (!image || length > kImageWindowLength) return false;
  platform::ScopedCriticalSection hold(state_->lock);
  const State& s = *state_;
  if (!s.flash.empty()) return std::memcmp(s.flash.data(), image, length) == 0;
  if (s.flash_corrupt) return false;
  for (size_t i = 0; i < length; ++i) {
    if (image[i] != OriginalByte(s.original_revision, static_cast<uint32_t>(i))) return false;
  }
  return true;
}

int EmulatedDrive::CommandsInProgress() const {
  platform::ScopedCriticalSection hold(state_->lock);
  return state_->in_progress;
}

}  // namespace emulator
