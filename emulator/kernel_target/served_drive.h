// An emulated drive served on a command ring: each command read from the ring goes to a
// worker of its own, is carried out by the drive (with its data gathered from or scattered
// into the ring's buffers) and answered at the ring's tail, so that a command the drive
// holds does not hold the others. Task-management notices reach the drive's trace; the
// commands they name are aborted (a held command is then not carried out, unless the
// drive's fault says it answers all the same) and answered ABORTED COMMAND, which is what
// the kernel then makes of them for their callers. A reset leaves its unit attention to the
// target layer, which reports it to the initiator.
//
// Thread-safety: Serve and Stop from one thread; the workers take the ring's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator/emulated_drive.h"
#include "emulator/kernel_target/command_ring.h"

namespace kernel_target {

class ServedDrive {
 public:
  // `kick` tells the kernel that answers are waiting; it runs under the ring's lock.
  ServedDrive(CommandRing& ring, emulator::EmulatedDrive& drive, std::function<void()> kick,
              int workers = 8);
  ~ServedDrive();
  ServedDrive(const ServedDrive&) = delete;
  ServedDrive& operator=(const ServedDrive&) = delete;

  // Reads every entry the kernel has added and hands the commands to the workers. False
  // once the ring is malformed (the server then answers nothing more).
  bool Serve();
  // Aborts what is still held, lets the workers answer it, and ends them.
  void Stop();

  // Commands answered so far.
  uint64_t Answered() const { return answered_; }

 private:
  struct Pending {
    RingCommand command;
    std::atomic<bool> aborted{false};
  };

  void Work();
  void Carry(Pending& pending);
  void Answer(uint16_t id, uint8_t status, const uint8_t* sense, size_t sense_length,
              int64_t read_length);
  void Notice(const RingNotice& notice);

  CommandRing& ring_;
  emulator::EmulatedDrive& drive_;
  std::function<void()> kick_;
  std::mutex ring_lock_;
  std::mutex queue_lock_;
  std::condition_variable queue_ready_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::map<uint16_t, std::shared_ptr<Pending>> in_flight_;  // under queue_lock_
  std::vector<std::thread> workers_;
  bool stopping_ = false;
  std::atomic<uint64_t> answered_{0};
};

}  // namespace kernel_target
