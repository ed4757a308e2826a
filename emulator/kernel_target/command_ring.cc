/*
 * Reads entries out of memory shared with the kernel and writes answers back into it. Two
 * positions run around the ring: `next_`, private to the server, marks the first unread entry, and
 * the tail in the mailbox marks the first one whose room is not yet given back. Next checks an
 * entry, copies it out and advances `next_`; Complete later writes an answer at the tail and
 * advances that. Gather and Scatter then use the buffer offsets Next copied.
 */
#include "emulator/kernel_target/command_ring.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "emulator/kernel_target/ring_layout.h"

namespace kernel_target {
namespace {

const RingLayout& L = kRingLayout;

template <typename T>
T Load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void Store(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

uint32_t Length(uint32_t len_op) { return len_op & ~L.op_mask; }
uint32_t Op(uint32_t len_op) { return len_op & L.op_mask; }

// The bytes of a command as the kernel's command-size table gives them.
uint8_t CommandSize(uint8_t opcode) {
  static const uint8_t kByGroup[8] = {6, 10, 10, 12, 16, 12, 10, 10};
  // The top three bits of the opcode pick the size: 0x2A >> 5 is 1, so 10 bytes; 0xA8 >> 5 is 5,
  // so 12.
  return kByGroup[(opcode >> 5) & 7];
}

}  // namespace

CommandRing::CommandRing(uint8_t* area, size_t area_size) : area_(area), area_size_(area_size) {
  if (area_ == nullptr || area_size_ < L.mailbox_size) return;
  const uint16_t version = Load<uint16_t>(area_ + 0);
  ring_offset_ = Load<uint32_t>(area_ + L.ring_offset_at);
  ring_size_ = Load<uint32_t>(area_ + L.ring_size_at);
  // Later arithmetic leans on these checks: a ring at least one command entry long keeps `%
  // ring_size_` from dividing by zero, and `next_` starts from an aligned tail inside the ring.
  valid_ = version == L.mailbox_version && ring_offset_ >= L.mailbox_size &&
           ring_size_ >= L.command_entry_size && ring_size_ % L.align == 0 &&
           InArea(ring_offset_, ring_size_) && Tail() < ring_size_ && Tail() % L.align == 0;
  // Entries the kernel queued before this server started are read from the tail on.
  if (valid_) next_ = Tail();
}

uint16_t CommandRing::Flags() const { return valid_ ? Load<uint16_t>(area_ + L.flags_at) : 0; }

uint32_t CommandRing::Head() const {
  // Acquire: once a new head is seen, so are the entry bytes written before it moved.
  return __atomic_load_n(reinterpret_cast<uint32_t*>(area_ + L.head_at), __ATOMIC_ACQUIRE);
}

uint32_t CommandRing::Tail() const {
  return __atomic_load_n(reinterpret_cast<uint32_t*>(area_ + L.tail_at), __ATOMIC_ACQUIRE);
}

void CommandRing::SetTail(uint32_t tail) {
  // Release: the answer's bytes become visible no later than the tail that hands them over.
  __atomic_store_n(reinterpret_cast<uint32_t*>(area_ + L.tail_at), tail, __ATOMIC_RELEASE);
}

bool CommandRing::InArea(uint64_t offset, uint64_t length) const {
  // Subtracts because offset + length could wrap: in an area of 100, offset 90 and length 2^64 -
  // 50 would sum to 40, but only 10 bytes are left and the range is refused.
  return offset <= area_size_ && length <= area_size_ - offset;
}

uint8_t* CommandRing::Entry(uint32_t position) const { return area_ + ring_offset_ + position; }

RingRead CommandRing::Next(RingCommand* command, RingNotice* notice) {
  if (!valid_ || stopped_) return stopped_ ? RingRead::Malformed : RingRead::Empty;
  // A ring of some thousand entries; padding alone never fills it.
  for (int skipped = 0; skipped < 4; ++skipped) {
    const uint32_t head = Head();
    if (next_ == head) return RingRead::Empty;
    if (head >= ring_size_ || head % L.align != 0) break;
    const uint32_t position = next_;
    const uint8_t* entry = Entry(position);
    const uint32_t len_op = Load<uint32_t>(entry);
    const uint32_t length = Length(len_op);
    const uint32_t op = Op(len_op);
    // An entry may end at the ring's end but not cross it: in a ring of 4096, 4032 + 64 is
    // accepted and `after` becomes 0.
    if (length < L.header_size || length > ring_size_ - position) break;
    const uint32_t after = (position + length) % ring_size_;
    if (op == L.op_pad || op == L.op_tmr) {
      if (op == L.op_tmr) {
        if (length < L.tmr_ids_at) break;
        const uint32_t count = Load<uint32_t>(entry + L.tmr_count_at);
        if (count > (length - L.tmr_ids_at) / sizeof(uint16_t)) break;
        notice->type = entry[L.tmr_type_at];
        notice->command_ids.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
          notice->command_ids[i] = Load<uint16_t>(entry + L.tmr_ids_at + i * sizeof(uint16_t));
        }
      }
      // While an earlier command is unanswered the tail stays, and Complete frees this entry's
      // room later.
      next_ = after;
      // Nothing before it waits for an answer: the kernel may have its room back now.
      if (Tail() == position) SetTail(after);
      if (op == L.op_tmr) return RingRead::Notice;
      continue;
    }
    if (op != L.op_command || length < L.command_entry_size) break;
    const uint32_t iovs = Load<uint32_t>(entry + L.iov_count_at);
    const uint32_t bidi = Load<uint32_t>(entry + L.bidi_count_at);
    if (bidi != 0 || iovs > (length - L.iov_at) / L.iov_size) break;
    const uint64_t cdb_offset = Load<uint64_t>(entry + L.cdb_offset_at);
    if (!InArea(cdb_offset, 1)) break;
    uint8_t cdb_length = CommandSize(area_[cdb_offset]);
    // Byte 7 counts the bytes after the first eight: 4 gives 12, while 24 gives 32, cut to the 16
    // that `cdb` holds. If eight bytes do not fit, the table's 12 stands and fails the check
    // below.
    if (area_[cdb_offset] == 0x7F && InArea(cdb_offset, 8)) {  // variable length
      cdb_length = static_cast<uint8_t>(std::min(16, 8 + area_[cdb_offset + 7]));
    }
    if (!InArea(cdb_offset, cdb_length)) break;
    *command = RingCommand();
    // Copied out because Complete may write another command's answer over this entry.
    command->id = Load<uint16_t>(entry + L.id_at);
    command->cdb_length = cdb_length;
    std::memcpy(command->cdb, area_ + cdb_offset, cdb_length);
    bool buffers_fit = true;
    for (uint32_t i = 0; i < iovs; ++i) {
      DataBuffer b;
      b.offset = Load<uint64_t>(entry + L.iov_at + i * L.iov_size);
      b.length = Load<uint64_t>(entry + L.iov_at + i * L.iov_size + sizeof(uint64_t));
      buffers_fit = buffers_fit && InArea(b.offset, b.length);
      command->buffers.push_back(b);
      command->data_length += b.length;
    }
    if (!buffers_fit) break;
    next_ = after;
    ++outstanding_;
    return RingRead::Command;
  }
  // Reached by each break above and after four paddings in a row. It is final for Next, but
  // Complete does not look at it, so commands already read can still be answered.
  stopped_ = true;
  return RingRead::Malformed;
}

bool CommandRing::Complete(uint16_t id, uint8_t status, const uint8_t* sense, size_t sense_length,
                           int64_t read_length) {
  if (!valid_ || outstanding_ == 0) return false;
  uint32_t tail = Tail();
  // Padding and notices at the tail belong to no command: the answer goes past them.
  for (;;) {
    // At `next_` no command that was read is left, and unread entries must not be overwritten.
    if (tail == next_ || tail >= ring_size_) return false;
    const uint32_t len_op = Load<uint32_t>(Entry(tail));
    const uint32_t length = Length(len_op);
    if (length < L.header_size || length > ring_size_ - tail) return false;
    if (Op(len_op) == L.op_command) break;
    tail = (tail + length) % ring_size_;
  }
  uint8_t* entry = Entry(tail);
  const uint32_t length = Length(Load<uint32_t>(entry));
  // The entry may be another command's: if 7 and 9 were read in that order and 9 finishes first,
  // its answer goes into 7's entry.
  Store<uint16_t>(entry + L.id_at, id);
  entry[L.uflags_at] = read_length >= 0 ? L.uflag_read_length : 0;
  entry[L.status_at] = status;
  Store<uint32_t>(entry + L.read_length_at,
                  static_cast<uint32_t>(std::clamp<int64_t>(read_length, 0, UINT32_MAX)));
  // Cleared first so that a short sense is not followed by leftovers of the command.
  std::memset(entry + L.sense_at, 0, L.sense_size);
  if (sense != nullptr) {
    std::memcpy(entry + L.sense_at, sense, std::min<size_t>(sense_length, L.sense_size));
  }
  tail = (tail + length) % ring_size_;
  // Padding and notices already read right behind it would hold their room until the next
  // answer; they go with this one.
  while (tail != next_) {
    const uint32_t len_op = Load<uint32_t>(Entry(tail));
    const uint32_t skip = Length(len_op);
    if (Op(len_op) == L.op_command || skip < L.header_size || skip > ring_size_ - tail) break;
    tail = (tail + skip) % ring_size_;
  }
  // One store publishes the answer and all the room freed behind it, so it comes after the writes.
  SetTail(tail);
  --outstanding_;
  return true;
}

size_t CommandRing::Gather(const RingCommand& command, uint8_t* out, size_t length) const {
  size_t moved = 0;
  for (const DataBuffer& b : command.buffers) {
    if (moved == length || !InArea(b.offset, b.length)) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(b.length, length - moved));
    std::memcpy(out + moved, area_ + b.offset, n);
    moved += n;
  }
  return moved;
}

size_t CommandRing::Scatter(const RingCommand& command, const uint8_t* in, size_t length) {
  size_t moved = 0;
  for (const DataBuffer& b : command.buffers) {
    if (moved == length || !InArea(b.offset, b.length)) break;
    // The last buffer may be filled in part: 6000 bytes into two of 4096 go as 4096 and 1904.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(b.length, length - moved));
    std::memcpy(area_ + b.offset, in + moved, n);
    moved += n;
  }
  return moved;
}

}  // namespace kernel_target
