// The command ring a kernel's userspace SCSI backstore shares with its server: a mailbox
// at the start of the shared area, a ring of entries that the kernel fills (commands,
// padding at the ring's end, task-management notices), and the commands' data buffers
// beyond it. The kernel moves the head; the server reads entries up to it and answers each
// command by writing a response, with the command's id, into the entry at the tail and
// moving the tail past it. Because the kernel matches responses by id, commands may be
// answered in any order: one held command does not block the others.
//
// Everything the kernel wrote is read as it stands in the shared area and checked against
// the area's bounds before use: a malformed entry stops the ring rather than a read or a
// write outside it.
//
// Not thread-safe: the server guards one ring with one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kernel_target {

struct DataBuffer {
  uint64_t offset = 0;  // from the start of the shared area
  uint64_t length = 0;
};

struct RingCommand {
  uint16_t id = 0;
  uint8_t cdb[16] = {};  // the bytes the kernel passed; zeros past cdb_length
  uint8_t cdb_length = 0;
  std::vector<DataBuffer> buffers;
  uint64_t data_length = 0;  // the buffers' total
};

// Task-management types as the ring numbers them.
enum class TaskManagement : uint8_t {
  Unknown = 0,
  AbortTask = 1,
  AbortTaskSet = 2,
  ClearAca = 3,
  ClearTaskSet = 4,
  LunReset = 5,
  TargetWarmReset = 6,
  TargetColdReset = 7,
};

struct RingNotice {
  uint8_t type = 0;  // a TaskManagement value, or another the kernel may add
  std::vector<uint16_t> command_ids;
};

enum class RingRead {
  Empty,      // nothing new up to the head
  Command,    // `command` is filled
  Notice,     // `notice` is filled
  Malformed,  // the ring holds something this server cannot read safely; it stops here
};

class CommandRing {
 public:
  // `area` of `area_size` bytes, the mailbox at its start.
  CommandRing(uint8_t* area, size_t area_size);

  // False when the mailbox's ring does not lie inside the area or has an unknown layout.
  bool Valid() const { return valid_; }
  // The mailbox's capability flags (out-of-order completion, task-management notices...).
  uint16_t Flags() const;

  // The next entry the kernel has added, padding skipped.
  RingRead Next(RingCommand* command, RingNotice* notice);

  // Answers command `id`: `status` (0 GOOD, 2 CHECK CONDITION), up to 96 bytes of sense,
  // and for data in the count of bytes that were written into its buffers (negative: not
  // reported). False when no entry waits at the tail for an answer.
  bool Complete(uint16_t id, uint8_t status, const uint8_t* sense, size_t sense_length,
                int64_t read_length);

  // Gathers the command's buffers into `out` (data out), or scatters `in` into them (data
  // in), up to `length` bytes and never outside the area. Return the bytes moved.
  size_t Gather(const RingCommand& command, uint8_t* out, size_t length) const;
  size_t Scatter(const RingCommand& command, const uint8_t* in, size_t length);

  // Commands read and not yet answered.
  size_t Outstanding() const { return outstanding_; }

 private:
  uint32_t Head() const;
  uint32_t Tail() const;
  void SetTail(uint32_t tail);
  bool InArea(uint64_t offset, uint64_t length) const;
  uint8_t* Entry(uint32_t position) const;

  uint8_t* area_;
  size_t area_size_;
  bool valid_ = false;
  bool stopped_ = false;
  uint32_t ring_offset_ = 0;
  uint32_t ring_size_ = 0;
  uint32_t next_ = 0;  // the first entry not yet read
  size_t outstanding_ = 0;
};

}  // namespace kernel_target
