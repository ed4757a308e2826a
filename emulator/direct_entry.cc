#include "emulator/direct_entry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>

#include "platform/kernel.h"
#include "transport/aspi.h"

namespace emulator {
namespace {

using transport::SRB_ExecSCSICmd;

// The direct entry: a drive served through the transport's request interface without the
// simulator in between. One instance per process, reached by the exported entry functions
// below, as the simulator is reached by its own.
class DirectEntry {
 public:
  uint32_t Send(void* request_block);
  uint32_t SupportInfo() const;
  void Install(EmulatedDrive* drive, Completion completion, const DirectEntryLayout& layout);
  bool Drain(uint32_t timeout_ms) const;
  bool Uninstall(uint32_t timeout_ms);
  uint32_t HeldRequests();

  uint32_t requests() const { return requests_; }
  uint32_t hung_requests() const { return hung_requests_; }
  uint32_t aborts() const { return aborts_; }
  uint32_t withdrawn() const { return withdrawn_; }

 private:
  uint32_t Abort(transport::SRB_Abort* abort);
  bool IsHung(const SRB_ExecSCSICmd& srb) const;
  static void CompletionThread(void* self);

  // The installation. Written by Install/Uninstall on the test's thread while no request
  // runs; the completion thread reads the drive only between those.
  EmulatedDrive* drive_ = nullptr;
  Completion completion_ = Completion::Inline;
  DirectEntryLayout layout_;
  std::atomic<uint32_t> requests_{0};
  std::atomic<uint32_t> hung_requests_{0};
  std::atomic<uint32_t> aborts_{0};
  std::atomic<uint32_t> withdrawn_{0};
  std::atomic<int> unfinished_{0};

  // The completion thread and its queue, guarded by the lock.
  platform::CriticalSection queue_lock_;
  std::deque<SRB_ExecSCSICmd*> queue_;
  // The requests of the hanging target, held until an abort takes them back.
  std::deque<SRB_ExecSCSICmd*> held_;
  platform::EventHandle wake_ = nullptr;
  platform::ThreadHandle thread_ = nullptr;
  std::atomic<bool> stop_{false};
};

// Never destroyed, so a completion thread that outlives an uninstall finds it still there.
DirectEntry& Entry() {
  static DirectEntry* entry = new DirectEntry;
  return *entry;
}

// Takes `srb` out of `list` when it is there. The queue lock held.
bool Withdraw(std::deque<SRB_ExecSCSICmd*>& list, const SRB_ExecSCSICmd* srb) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == srb) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

uint32_t DirectEntry::Abort(transport::SRB_Abort* abort) {
  ++aborts_;
  bool withdrawn = false;
  {
    platform::ScopedCriticalSection hold(queue_lock_);
    if (Withdraw(held_, abort->SRB_ToAbort)) {
      withdrawn = true;
    } else if (Withdraw(queue_, abort->SRB_ToAbort)) {
      withdrawn = true;
      --unfinished_;
    }
  }
  if (!withdrawn) {
    abort->SRB_Status = transport::SS_INVALID_SRB;
    return transport::SS_INVALID_SRB;
  }
  ++withdrawn_;
  abort->SRB_Status = transport::SS_COMP;
  return transport::SS_COMP;
}

bool DirectEntry::IsHung(const SRB_ExecSCSICmd& srb) const {
  return srb.SRB_HaId == layout_.hung_adapter && srb.SRB_Target == layout_.hung_target &&
         srb.SRB_Lun == 0;
}

Direction DirectionOf(const SRB_ExecSCSICmd& srb) {
  const bool in = srb.SRB_Flags & transport::SRB_DIR_IN;
  const bool out = srb.SRB_Flags & transport::SRB_DIR_OUT;
  if (in && !out) return Direction::In;
  return srb.SRB_BufLen > 0 ? Direction::Out : Direction::None;
}

// Runs the block's command on the drive and writes the results into the block, in the
// order the simulator writes them. Returns the final SRB_Status.
uint8_t Complete(EmulatedDrive* drive, SRB_ExecSCSICmd* srb) {
  const size_t sense_length = std::min<size_t>(srb->SRB_SenseLen, transport::kSenseAreaLength);
  std::memset(srb->SenseArea, 0, sense_length);
  CommandRequest request;
  request.cdb = srb->CDBByte;
  request.cdb_length = srb->SRB_CDBLen;
  request.direction = DirectionOf(*srb);
  request.data = srb->SRB_BufPointer;
  request.data_length = srb->SRB_BufLen;
  const CommandResult result = drive->Execute(request);
  if (!result.delivered) {
    srb->SRB_Status = transport::SS_ABORTED;
    srb->SRB_HaStat = transport::HASTAT_TIMEOUT;
    srb->SRB_TargStat = transport::STATUS_BUSY;
    return transport::SS_ABORTED;
  }
  const bool good = result.scsi_status == 0;
  srb->SRB_Status = good ? transport::SS_COMP : transport::SS_ERR;
  srb->SRB_HaStat = transport::HASTAT_OK;
  srb->SRB_TargStat = good ? transport::STATUS_GOOD : transport::STATUS_CHKCOND;
  std::memcpy(srb->SenseArea, result.sense, std::min<size_t>(sense_length, sizeof(result.sense)));
  if (srb->SRB_Flags & transport::SRB_ENABLE_RESIDUAL_COUNT) srb->SRB_BufLen = 0;
  return srb->SRB_Status;
}

void Notify(SRB_ExecSCSICmd* srb) {
  if (srb->SRB_Flags & transport::SRB_POSTING) {
    reinterpret_cast<transport::PostRoutine>(srb->SRB_PostProc)(srb);
  } else {
    platform::SignalEvent(static_cast<platform::EventHandle>(srb->SRB_PostProc));
  }
}

// The completion thread: one request at a time, in the order they were accepted. Its
// waits are bounded so that a stop request is seen even without a wake-up.
void DirectEntry::CompletionThread(void* self) {
  DirectEntry& entry = *static_cast<DirectEntry*>(self);
  while (!entry.stop_) {
    platform::WaitForEvent(entry.wake_, 50);
    for (;;) {
      SRB_ExecSCSICmd* srb = nullptr;
      {
        platform::ScopedCriticalSection hold(entry.queue_lock_);
        if (entry.queue_.empty()) break;
        srb = entry.queue_.front();
        entry.queue_.pop_front();
      }
      Complete(entry.drive_, srb);
      // After this the block is the caller's again; it is not touched any more.
      Notify(srb);
      --entry.unfinished_;
    }
  }
}

uint32_t DirectEntry::Send(void* request_block) {
  ++requests_;
  auto* srb = static_cast<SRB_ExecSCSICmd*>(request_block);
  if (!srb) return transport::SS_INVALID_SRB;
  if (srb->SRB_Cmd == transport::SC_ABORT_SRB && drive_) {
    return Abort(static_cast<transport::SRB_Abort*>(request_block));
  }
  if (srb->SRB_Cmd != transport::SC_EXEC_SCSI_CMD) {
    srb->SRB_Status = transport::SS_INVALID_SRB;
    return transport::SS_INVALID_SRB;
  }
  if (!drive_ || srb->SRB_HaId >= layout_.adapters) {
    srb->SRB_Status = transport::SS_INVALID_HA;
    return transport::SS_INVALID_HA;
  }
  if (IsHung(*srb)) {
    ++hung_requests_;
    srb->SRB_Status = transport::SS_PENDING;
    platform::ScopedCriticalSection hold(queue_lock_);
    held_.push_back(srb);
    return transport::SS_PENDING;
  }
  if (srb->SRB_HaId != layout_.drive_adapter || srb->SRB_Target != layout_.drive_target ||
      srb->SRB_Lun != 0) {
    srb->SRB_Status = transport::SS_NO_DEVICE;
    return transport::SS_NO_DEVICE;
  }
  const bool posting = srb->SRB_Flags & transport::SRB_POSTING;
  const bool event = srb->SRB_Flags & transport::SRB_EVENT_NOTIFY;
  if (posting == event) {
    srb->SRB_Status = transport::SS_INVALID_SRB;
    return transport::SS_PENDING;
  }
  if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > transport::kCdbLength) {
    srb->SRB_Status = transport::SS_INVALID_SRB;
    return transport::SS_INVALID_SRB;
  }
  if (completion_ == Completion::Inline) return Complete(drive_, srb);

  srb->SRB_Status = transport::SS_PENDING;
  srb->SRB_HaStat = 0;
  srb->SRB_TargStat = 0;
  ++unfinished_;
  {
    platform::ScopedCriticalSection hold(queue_lock_);
    queue_.push_back(srb);
  }
  platform::SignalEvent(wake_);
  return transport::SS_PENDING;
}

uint32_t DirectEntry::SupportInfo() const {
  return drive_ ? (uint32_t(transport::SS_COMP) << 8) | layout_.adapters
                : uint32_t(transport::SS_FAILED_INIT) << 8;
}

uint32_t DirectEntry::HeldRequests() {
  platform::ScopedCriticalSection hold(queue_lock_);
  return static_cast<uint32_t>(held_.size());
}

bool DirectEntry::Drain(uint32_t timeout_ms) const {
  const uint64_t start = platform::MonotonicMs();
  while (unfinished_ > 0) {
    if (platform::MonotonicMs() - start >= timeout_ms) return false;
    platform::SleepMs(1);
  }
  return true;
}

void DirectEntry::Install(EmulatedDrive* drive, Completion completion,
                          const DirectEntryLayout& layout) {
  if (drive_) Uninstall(10000);
  drive_ = drive;
  completion_ = completion;
  layout_ = layout;
  if (layout_.adapters == 0) layout_.adapters = 1;
  requests_ = 0;
  hung_requests_ = 0;
  aborts_ = 0;
  withdrawn_ = 0;
  if (completion == Completion::Later) {
    if (!wake_) wake_ = platform::NewAutoResetEvent();
    stop_ = false;
    thread_ = platform::StartThread(&CompletionThread, this, nullptr);
  }
  transport::SendASPI32Command = &DirectSendASPI32Command;
  transport::GetASPI32SupportInfo = &DirectGetASPI32SupportInfo;
  transport::AdapterCount = layout_.adapters;
}

bool DirectEntry::Uninstall(uint32_t timeout_ms) {
  if (drive_) drive_->ReleaseStalls();
  bool clean = Drain(timeout_ms);
  if (thread_) {
    stop_ = true;
    platform::SignalEvent(wake_);
    clean =
        platform::WaitForThread(thread_, timeout_ms) == platform::WaitResult::Signalled && clean;
    platform::CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
  transport::SendASPI32Command = nullptr;
  transport::GetASPI32SupportInfo = nullptr;
  transport::AdapterCount = 0;
  {
    // Held requests are never completed; their callers have been told so by the entry's
    // silence, and nothing of them is left here to touch.
    platform::ScopedCriticalSection hold(queue_lock_);
    held_.clear();
  }
  // A thread that did not stop may still hold the drive; keep pointing at it then.
  if (clean) drive_ = nullptr;
  return clean;
}

}  // namespace

uint32_t DirectSendASPI32Command(void* request_block) { return Entry().Send(request_block); }

uint32_t DirectGetASPI32SupportInfo() { return Entry().SupportInfo(); }

uint32_t DirectEntryRequests() { return Entry().requests(); }
uint32_t DirectEntryHungRequests() { return Entry().hung_requests(); }
uint32_t DirectEntryAborts() { return Entry().aborts(); }
uint32_t DirectEntryWithdrawn() { return Entry().withdrawn(); }
uint32_t DirectEntryHeldRequests() { return Entry().HeldRequests(); }

bool DrainDirectEntry(uint32_t timeout_ms) { return Entry().Drain(timeout_ms); }

void InstallDirectEntry(EmulatedDrive* drive, Completion completion,
                        const DirectEntryLayout& layout) {
  Entry().Install(drive, completion, layout);
}

bool UninstallDirectEntry(uint32_t timeout_ms) { return Entry().Uninstall(timeout_ms); }

}  // namespace emulator
