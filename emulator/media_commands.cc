#include "emulator/media_commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace emulator {
namespace {

constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kIllegalRequest = 0x05;

MediaAnswer Check(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
  return CheckCondition(key, asc, ascq);
}

MediaAnswer InvalidField() { return Check(kIllegalRequest, 0x24); }

MediaAnswer NoMedium(const MediaState& state) {
  return Check(kNotReady, 0x3A, state.tray_open ? 0x02 : 0x01);
}

uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
void Set16(std::vector<uint8_t>& out, size_t at, size_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}

// Hands `reply` over, cut to the allocation length and to the caller's buffer.
MediaAnswer Reply(const std::vector<uint8_t>& reply, uint32_t allocation, uint8_t* data,
                  uint32_t data_length) {
  MediaAnswer a;
  if (data == nullptr) return a;
  a.transferred = std::min({allocation, data_length, static_cast<uint32_t>(reply.size())});
  std::memcpy(data, reply.data(), a.transferred);
  return a;
}

// The capabilities page: reads CD-R/RW and DVD-ROM/R, writes CD-R/RW and DVD-R, a tray
// that locks and ejects.
std::vector<uint8_t> CapabilitiesPage() {
  std::vector<uint8_t> page(22, 0);
  page[0] = 0x2A;
  page[1] = static_cast<uint8_t>(page.size() - 2);
  page[2] = 0x3B;         // reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R
  page[3] = 0x13;         // writes CD-R, CD-RW, DVD-R
  page[4] = 0x70;         // audio play off; mode 2 form 1/2, multi-session
  page[5] = 0x01;         // CD-DA commands
  page[6] = 0x29;         // tray loading mechanism, eject, lock
  Set16(page, 8, 8467);   // maximum read speed, kB/s (obsolete field)
  Set16(page, 10, 256);   // volume levels
  Set16(page, 12, 2048);  // buffer, KiB
  Set16(page, 14, 8467);  // current read speed (obsolete field)
  Set16(page, 18, 5540);  // maximum write speed (obsolete field)
  Set16(page, 20, 5540);  // current write speed (obsolete field)
  return page;
}

MediaAnswer ModeSense(const uint8_t* cdb, uint8_t* data, uint32_t data_length) {
  const bool ten = cdb[0] == 0x5A;
  const uint8_t page_code = cdb[2] & 0x3F;
  const uint8_t control = cdb[2] >> 6;
  if (control == 3) return Check(kIllegalRequest, 0x39);  // saved values not supported
  if (page_code != 0x2A && page_code != 0x3F) return InvalidField();
  const std::vector<uint8_t> page = CapabilitiesPage();
  std::vector<uint8_t> reply(ten ? 8 : 4, 0);
  reply.insert(reply.end(), page.begin(), page.end());
  if (control == 1) std::fill(reply.begin() + (ten ? 10 : 6), reply.end(), 0);  // changeable: none
  if (ten) {
    Set16(reply, 0, reply.size() - 2);
  } else {
    reply[0] = static_cast<uint8_t>(reply.size() - 1);
  }
  const uint32_t allocation = ten ? Be16(&cdb[7]) : cdb[4];
  return Reply(reply, allocation, data, data_length);
}

struct Feature {
  uint16_t code;
  uint8_t version_flags;  // version << 2 | persistent << 1 (current added per medium)
  bool current_without_medium;
  bool current_with_medium;
  std::vector<uint8_t> body;
};

constexpr uint16_t kProfileDvdRom = 0x0010;

std::vector<Feature> Features(bool medium) {
  std::vector<uint8_t> profiles;
  for (const uint32_t p : {0x0014u, 0x0013u, 0x0011u, 0x0010u, 0x000Au, 0x0009u, 0x0008u}) {
    Put16(profiles, p);
    profiles.push_back(medium && p == kProfileDvdRom ? 0x01 : 0x00);
    profiles.push_back(0);
  }
  return {
      {0x0000, 0x02, true, true, profiles},
      {0x0001, 0x0A, true, true, {0x00, 0x00, 0x00, 0x02, 0x01, 0, 0, 0}},  // ATAPI, DBE
      {0x0002, 0x06, true, true, {0x02, 0, 0, 0}},                          // OCEvent
      {0x0003, 0x02, true, true, {0x29, 0, 0, 0}},                          // tray, eject, lock
      {0x0010, 0x00, false, true, {0x00, 0x00, 0x08, 0x00, 0x00, 0x10, 0x01, 0x00}},
      {0x001E, 0x08, false, false, {0, 0, 0, 0}},
      {0x001F, 0x04, false, true, {0, 0, 0, 0}},
  };
}

MediaAnswer GetConfiguration(const uint8_t* cdb, const MediaState& state, uint8_t* data,
                             uint32_t data_length) {
  const uint8_t rt = cdb[1] & 0x03;
  if (rt == 3) return InvalidField();
  const uint32_t start = Be16(&cdb[2]);
  std::vector<uint8_t> reply(8, 0);
  Set16(reply, 6, state.medium ? kProfileDvdRom : 0);
  for (const Feature& f : Features(state.medium)) {
    const bool current = state.medium ? f.current_with_medium : f.current_without_medium;
    if (rt == 2 ? f.code != start : f.code < start) continue;
    if (rt == 1 && !current) continue;
    Put16(reply, f.code);
    reply.push_back(static_cast<uint8_t>(f.version_flags | (current ? 0x01 : 0x00)));
    reply.push_back(static_cast<uint8_t>(f.body.size()));
    reply.insert(reply.end(), f.body.begin(), f.body.end());
  }
  const uint32_t length = static_cast<uint32_t>(reply.size() - 4);
  reply[0] = static_cast<uint8_t>(length >> 24);
  reply[1] = static_cast<uint8_t>(length >> 16);
  Set16(reply, 2, length & 0xFFFF);
  return Reply(reply, Be16(&cdb[7]), data, data_length);
}

// A block address as LBA or as minutes/seconds/frames (with the 150-frame lead-in).
void PutAddress(std::vector<uint8_t>& out, uint32_t lba, bool msf) {
  if (!msf) {
    Put32(out, lba);
    return;
  }
  const uint32_t frames = lba + 150;
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(frames / (75 * 60)));
  out.push_back(static_cast<uint8_t>(frames / 75 % 60));
  out.push_back(static_cast<uint8_t>(frames % 75));
}

MediaAnswer ReadToc(const uint8_t* cdb, const MediaState& state, uint8_t* data,
                    uint32_t data_length) {
  if (!state.medium) return NoMedium(state);
  const bool msf = cdb[1] & 0x02;
  uint8_t format = cdb[2] & 0x0F;
  if (format == 0) format = static_cast<uint8_t>(cdb[9] >> 6);  // the older place of the format
  std::vector<uint8_t> reply = {0, 0, 1, 1};
  if (format == 0) {
    const uint8_t track = cdb[6];
    if (track > 1 && track != 0xAA) return InvalidField();
    if (track <= 1) {
      reply.insert(reply.end(), {0, 0x14, 1, 0});
      PutAddress(reply, 0, msf);
    }
    reply.insert(reply.end(), {0, 0x14, 0xAA, 0});
    PutAddress(reply, kMediumBlocks, msf);
  } else if (format == 1) {
    reply.insert(reply.end(), {0, 0x14, 1, 0});
    PutAddress(reply, 0, msf);
  } else {
    return InvalidField();  // full TOC, PMA, ATIP and CD-TEXT belong to CD media
  }
  Set16(reply, 0, reply.size() - 2);
  return Reply(reply, Be16(&cdb[7]), data, data_length);
}

MediaAnswer ReadCapacity(const MediaState& state, uint8_t* data, uint32_t data_length) {
  if (!state.medium) return NoMedium(state);
  std::vector<uint8_t> reply;
  Put32(reply, kMediumBlocks - 1);
  Put32(reply, kMediumBlockSize);
  return Reply(reply, 8, data, data_length);
}

MediaAnswer ReadDiscInformation(const uint8_t* cdb, const MediaState& state, uint8_t* data,
                                uint32_t data_length) {
  if (!state.medium) return NoMedium(state);
  if ((cdb[1] & 0x07) != 0) return InvalidField();  // only the standard disc information
  std::vector<uint8_t> reply(34, 0);
  Set16(reply, 0, reply.size() - 2);
  reply[2] = 0x0E;  // complete disc, last session complete, not erasable
  reply[3] = 1;     // first track
  reply[4] = 1;     // sessions
  reply[5] = 1;     // first track of the last session
  reply[6] = 1;     // last track of the last session
  reply[7] = 0x20;  // unrestricted use
  for (size_t i = 16; i < 24; ++i) reply[i] = 0xFF;  // no lead-in/lead-out addresses
  return Reply(reply, Be16(&cdb[7]), data, data_length);
}

MediaAnswer ReadTrackInformation(const uint8_t* cdb, const MediaState& state, uint8_t* data,
                                 uint32_t data_length) {
  if (!state.medium) return NoMedium(state);
  const uint8_t type = cdb[1] & 0x03;
  const uint32_t address = Be32(&cdb[2]);
  const bool track_one = (type == 0 && address < kMediumBlocks) || (type == 1 && address == 1);
  if (!track_one) return InvalidField();
  std::vector<uint8_t> reply(48, 0);
  Set16(reply, 0, reply.size() - 2);
  reply[2] = 1;     // track
  reply[3] = 1;     // session
  reply[5] = 0x04;  // data track, recorded uninterrupted
  reply[6] = 0x01;  // data mode 1
  std::vector<uint8_t> size;
  Put32(size, kMediumBlocks);
  Put32(size, kMediumBlocks - 1);
  std::copy(size.begin(), size.begin() + 4, reply.begin() + 24);  // track size
  std::copy(size.begin() + 4, size.end(), reply.begin() + 28);    // last recorded address
  return Reply(reply, Be16(&cdb[7]), data, data_length);
}

MediaAnswer Read10(const uint8_t* cdb, const MediaState& state, uint8_t* data,
                   uint32_t data_length) {
  if (!state.medium) return NoMedium(state);
  const uint32_t lba = Be32(&cdb[2]);
  const uint32_t count = Be16(&cdb[7]);
  if (lba > kMediumBlocks || count > kMediumBlocks - lba) return Check(kIllegalRequest, 0x21);
  MediaAnswer a;
  if (data != nullptr) {
    // The disc holds zeros: no file system, nothing for a reader to mount.
    a.transferred = std::min(data_length, count * kMediumBlockSize);
    std::memset(data, 0, a.transferred);
  }
  return a;
}

MediaAnswer RequestSense(const uint8_t* cdb, uint8_t* data, uint32_t data_length) {
  // Nothing is pending by the time this is asked: sense goes back with each command.
  std::vector<uint8_t> reply(18, 0);
  reply[0] = 0x70;
  reply[7] = 10;
  return Reply(reply, cdb[4], data, data_length);
}

}  // namespace

MediaAnswer CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  MediaAnswer a;
  a.status = 2;
  a.key = key;
  a.asc = asc;
  a.ascq = ascq;
  return a;
}

bool IsMediaCommand(uint8_t opcode) {
  switch (opcode) {
    case 0x03:  // REQUEST SENSE
    case 0x1A:  // MODE SENSE(6)
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
    case 0x25:  // READ CAPACITY
    case 0x28:  // READ(10)
    case 0x43:  // READ TOC/PMA/ATIP
    case 0x46:  // GET CONFIGURATION
    case 0x51:  // READ DISC INFORMATION
    case 0x52:  // READ TRACK INFORMATION
    case 0x5A:  // MODE SENSE(10)
      return true;
    default: return false;
  }
}

MediaAnswer AnswerMediaCommand(const uint8_t* cdb, uint8_t* data, uint32_t data_length,
                               MediaState* state) {
  switch (cdb[0]) {
    case 0x03: return RequestSense(cdb, data, data_length);
    case 0x1A:
    case 0x5A: return ModeSense(cdb, data, data_length);
    case 0x1E: state->removal_prevented = (cdb[4] & 0x01) != 0; return {};
    case 0x25: return ReadCapacity(*state, data, data_length);
    case 0x28: return Read10(cdb, *state, data, data_length);
    case 0x43: return ReadToc(cdb, *state, data, data_length);
    case 0x46: return GetConfiguration(cdb, *state, data, data_length);
    case 0x51: return ReadDiscInformation(cdb, *state, data, data_length);
    case 0x52: return ReadTrackInformation(cdb, *state, data, data_length);
    default: return Check(kIllegalRequest, 0x20);
  }
}

MediaAnswer AnswerProductDataPage(const uint8_t* cdb, uint8_t device_type, uint8_t* data,
                                  uint32_t data_length) {
  std::vector<uint8_t> reply = {device_type, cdb[2], 0, 0};
  if (cdb[2] == 0x00) {
    reply.insert(reply.end(), {0x00, 0x80});
  } else if (cdb[2] == 0x80) {
    static const char kSerial[] = "ZD88S0012345";
    reply.insert(reply.end(), kSerial, kSerial + sizeof(kSerial) - 1);
  } else {
    return InvalidField();
  }
  reply[3] = static_cast<uint8_t>(reply.size() - 4);
  return Reply(reply, Be16(&cdb[3]), data, data_length);
}

}  // namespace emulator
