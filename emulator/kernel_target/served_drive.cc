/*
 * Carries ring commands through a pool of worker threads. Serve reads the ring and puts each
 * command both in a queue, from which one worker takes it, and in `in_flight_`, where a notice can
 * find it by id. The worker has the drive execute it, moves its data and answers through the ring.
 * One lock covers the ring, another the queue and the map, and no thread holds both at once. An
 * abort only sets a flag, which the worker checks and passes on to the drive.
 */
#include "emulator/kernel_target/served_drive.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "emulator/kernel_target/data_direction.h"

namespace kernel_target {
namespace {

constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;
// A drive that has gone away answers nothing; its commands end when they are aborted,
// and at the latest after this long.
constexpr auto kGoneBound = std::chrono::hours(1);

void AbortedSense(uint8_t sense[18]) {
  for (int i = 0; i < 18; ++i) sense[i] = 0;
  sense[0] = 0x70;
  sense[2] = 0x0B;  // ABORTED COMMAND
  // Ten bytes follow byte 7, which makes up the 18.
  sense[7] = 10;
}

emulator::TraceKind KindOf(uint8_t type) {
  switch (static_cast<TaskManagement>(type)) {
    case TaskManagement::AbortTask: return emulator::TraceKind::AbortTask;
    case TaskManagement::LunReset:
    case TaskManagement::TargetWarmReset:
    case TaskManagement::TargetColdReset: return emulator::TraceKind::LunReset;
    default: return emulator::TraceKind::OtherTaskManagement;
  }
}

}  // namespace

ServedDrive::ServedDrive(CommandRing& ring, emulator::EmulatedDrive& drive,
                         std::function<void()> kick, int workers)
    : ring_(ring), drive_(drive), kick_(std::move(kick)) {
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

ServedDrive::~ServedDrive() { Stop(); }

bool ServedDrive::Serve() {
  for (;;) {
    auto pending = std::make_shared<Pending>();
    RingNotice notice;
    RingRead read;
    {
      std::lock_guard<std::mutex> hold(ring_lock_);
      read = ring_.Next(&pending->command, &notice);
    }
    if (read == RingRead::Empty) return true;
    if (read == RingRead::Malformed) return false;
    if (read == RingRead::Notice) {
      // Handled on this thread, after the commands read before it were registered, so it can find
      // them.
      Notice(notice);
      continue;
    }
    // Registered and queued under one lock, so no worker takes a command before a notice could
    // find it.
    std::lock_guard<std::mutex> hold(queue_lock_);
    in_flight_[pending->command.id] = pending;
    queue_.push_back(pending);
    queue_ready_.notify_one();
  }
}

void ServedDrive::Notice(const RingNotice& notice) {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    for (const uint16_t id : notice.command_ids) {
      const auto it = in_flight_.find(id);
      // An id that is not in flight is passed over, though the count noted for the trace still
      // includes it.
      if (it != in_flight_.end()) it->second->aborted = true;
    }
  }
  // The target layer reports a reset to the initiator itself (6/29/03 on its next command):
  // a second unit attention from the drive would fail the command after that too, which a
  // drive on a real adapter does not.
  drive_.NoteTaskManagement(KindOf(notice.type), static_cast<uint32_t>(notice.command_ids.size()),
                            false);
}

void ServedDrive::Stop() {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    // Lets a second call return at once: the destructor calls this again after an explicit Stop.
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
    for (auto& entry : in_flight_) entry.second->aborted = true;
    queue_ready_.notify_all();
  }
  // Joined with the lock released, since the workers need it to drain the queue and end.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ServedDrive::Work() {
  for (;;) {
    std::shared_ptr<Pending> pending;
    {
      std::unique_lock<std::mutex> hold(queue_lock_);
      queue_ready_.wait_for(hold, std::chrono::milliseconds(200),
                            [this] { return stopping_ || !queue_.empty(); });
      // The queue is looked at before `stopping_`, so commands still queued at a stop are taken
      // and answered as aborted.
      if (queue_.empty()) {
        if (stopping_) return;
        continue;
      }
      pending = queue_.front();
      queue_.pop_front();
    }
    Carry(*pending);
    std::lock_guard<std::mutex> hold(queue_lock_);
    in_flight_.erase(pending->command.id);
  }
}

void ServedDrive::Carry(Pending& pending) {
  const RingCommand& command = pending.command;
  uint8_t sense[18];
  if (pending.aborted) {  // aborted before the drive saw it
    AbortedSense(sense);
    Answer(command.id, kCheckCondition, sense, sizeof sense, -1);
    return;
  }
  const emulator::Direction direction = DirectionOf(command.cdb, command.data_length);
  std::vector<uint8_t> data(static_cast<size_t>(command.data_length));
  if (direction == emulator::Direction::Out) {
    std::lock_guard<std::mutex> hold(ring_lock_);
    ring_.Gather(command, data.data(), data.size());
  }
  emulator::CommandRequest request;
  request.cdb = command.cdb;
  request.cdb_length = command.cdb_length;
  request.direction = direction;
  request.data = data.empty() ? nullptr : data.data();
  request.data_length = static_cast<uint32_t>(data.size());
  // The live flag, not a copy: an abort that arrives during Execute is visible through it.
  request.aborted = &pending.aborted;
  const emulator::CommandResult result = drive_.Execute(request);
  if (!result.delivered) {
    const auto start = std::chrono::steady_clock::now();
    // An undelivered command keeps this worker until a notice or Stop sets the flag, looked at
    // about every 5 ms, or the bound runs out.
    while (!pending.aborted && std::chrono::steady_clock::now() - start < kGoneBound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!result.delivered || result.aborted) {
    AbortedSense(sense);
    Answer(command.id, kCheckCondition, sense, sizeof sense, -1);
    return;
  }
  int64_t read_length = -1;
  if (direction == emulator::Direction::In && result.scsi_status == kGood) {
    std::lock_guard<std::mutex> hold(ring_lock_);
    read_length =
        static_cast<int64_t>(ring_.Scatter(command, data.data(), result.data_transferred));
  }
  // A data-in command that failed reports 0 bytes, since nothing was scattered; one that is not
  // data in passes -1, so no count is reported.
  Answer(command.id, result.scsi_status, result.sense, result.sense_length,
         direction == emulator::Direction::In ? std::max<int64_t>(read_length, 0) : -1);
}

void ServedDrive::Answer(uint16_t id, uint8_t status, const uint8_t* sense, size_t sense_length,
                         int64_t read_length) {
  std::lock_guard<std::mutex> hold(ring_lock_);
  // False means no entry took the answer, so it is neither counted nor announced.
  if (ring_.Complete(id, status, sense, sense_length, read_length)) {
    ++answered_;
    if (kick_) kick_();
  }
}

}  // namespace kernel_target
