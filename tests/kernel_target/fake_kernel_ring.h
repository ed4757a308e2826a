// A stand-in for the kernel's half of the command ring, over an in-memory shared area:
// it places entries at the head (padding to the ring's end when one does not fit) and
// reaps answers from its last cleaned place up to the tail, by command id, as the kernel
// does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "emulator/kernel_target/ring_layout.h"

namespace kernel_target_test {

inline const RingLayout& L = kRingLayout;

template <typename T>
inline void Put(uint8_t* at, T v) {
  std::memcpy(at, &v, sizeof v);
}
template <typename T>
inline T Get(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

struct Answer {
  uint8_t status;
  uint8_t uflags;
  uint32_t read_length;
  std::vector<uint8_t> sense;
};

class FakeKernel {
 public:
  static constexpr uint32_t kRingOffset = 128;
  explicit FakeKernel(uint32_t ring_size = 1024, uint32_t data_size = 65536)
      : ring_size_(ring_size), area_(kRingOffset + ring_size + data_size, 0xEE) {
    std::memset(area_.data(), 0, kRingOffset);
    Put<uint16_t>(area_.data(), static_cast<uint16_t>(L.mailbox_version));
    Put<uint16_t>(area_.data() + L.flags_at, 0x7);
    Put<uint32_t>(area_.data() + L.ring_offset_at, kRingOffset);
    Put<uint32_t>(area_.data() + L.ring_size_at, ring_size);
    data_next_ = kRingOffset + ring_size;
  }

  uint8_t* Area() { return area_.data(); }
  size_t Size() const { return area_.size(); }
  // The server's workers move the tail while this side reads it, so the two words are read
  // and written as the kernel does: atomically, with acquire and release.
  uint32_t Head() const { return __atomic_load_n(Word(L.head_at), __ATOMIC_ACQUIRE); }
  uint32_t Tail() const { return __atomic_load_n(Word(L.tail_at), __ATOMIC_ACQUIRE); }
  void SetHead(uint32_t h) { __atomic_store_n(Word(L.head_at), h, __ATOMIC_RELEASE); }
  uint8_t* Entry(uint32_t at) { return area_.data() + kRingOffset + at; }

  // A data buffer of `length` bytes filled with `fill`; its offset.
  uint64_t Buffer(uint32_t length, uint8_t fill) {
    const uint64_t at = data_next_;
    std::memset(area_.data() + at, fill, length);
    data_next_ += length;
    return at;
  }

  // Places a command; the CDB follows the entry's buffer list inside the entry.
  void Command(uint16_t id, const std::vector<uint8_t>& cdb,
               const std::vector<std::pair<uint64_t, uint64_t>>& buffers = {}) {
    size_t size = std::max(L.iov_at + buffers.size() * L.iov_size, L.command_entry_size);
    const size_t cdb_at = size;
    size = (size + cdb.size() + L.align - 1) / L.align * L.align;
    const uint32_t at = Room(static_cast<uint32_t>(size));
    uint8_t* e = Entry(at);
    std::memset(e, 0, size);
    Put<uint32_t>(e, static_cast<uint32_t>(size) | L.op_command);
    Put<uint16_t>(e + L.id_at, id);
    Put<uint32_t>(e + L.iov_count_at, static_cast<uint32_t>(buffers.size()));
    Put<uint64_t>(e + L.cdb_offset_at, kRingOffset + at + cdb_at);
    for (size_t i = 0; i < buffers.size(); ++i) {
      Put<uint64_t>(e + L.iov_at + i * L.iov_size, buffers[i].first);
      Put<uint64_t>(e + L.iov_at + i * L.iov_size + 8, buffers[i].second);
    }
    std::memcpy(e + cdb_at, cdb.data(), cdb.size());
    SetHead((at + static_cast<uint32_t>(size)) % ring_size_);
  }

  void Notice(uint8_t type, const std::vector<uint16_t>& ids) {
    const size_t size = (L.tmr_ids_at + ids.size() * 2 + L.align - 1) / L.align * L.align;
    const uint32_t at = Room(static_cast<uint32_t>(size));
    uint8_t* e = Entry(at);
    std::memset(e, 0, size);
    Put<uint32_t>(e, static_cast<uint32_t>(size) | L.op_tmr);
    e[L.tmr_type_at] = type;
    Put<uint32_t>(e + L.tmr_count_at, static_cast<uint32_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) Put<uint16_t>(e + L.tmr_ids_at + i * 2, ids[i]);
    SetHead((at + static_cast<uint32_t>(size)) % ring_size_);
  }

  // Every answer between the last reaped place and the tail, by command id.
  std::map<uint16_t, Answer> Reap() {
    std::map<uint16_t, Answer> out;
    while (cleaned_ != Tail()) {
      uint8_t* e = Entry(cleaned_);
      const uint32_t len_op = Get<uint32_t>(e);
      if ((len_op & L.op_mask) == L.op_command) {
        const uint16_t id = Get<uint16_t>(e + L.id_at);
        EXPECT_EQ(out.count(id), 0u) << "command " << id << " answered twice";
        out[id] = {e[L.status_at], e[L.uflags_at], Get<uint32_t>(e + L.read_length_at),
                   std::vector<uint8_t>(e + L.sense_at, e + L.sense_at + L.sense_size)};
      }
      cleaned_ = (cleaned_ + (len_op & ~L.op_mask)) % ring_size_;
    }
    return out;
  }

 private:
  uint32_t* Word(size_t at) const {
    return reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(area_.data()) + at);
  }

  // Where an entry of `size` goes: at the head, or after padding to the ring's end.
  uint32_t Room(uint32_t size) {
    const uint32_t head = Head();
    if (head + size <= ring_size_) return head;
    Put<uint32_t>(Entry(head), (ring_size_ - head) | L.op_pad);
    SetHead(0);
    return 0;
  }

  uint32_t ring_size_;
  std::vector<uint8_t> area_;
  uint64_t data_next_;
  uint32_t cleaned_ = 0;
};

}  // namespace kernel_target_test
