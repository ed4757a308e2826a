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

// The installation. Written by Install/Uninstall on the test's thread while no request
// runs; the completion thread reads the drive only between those.
EmulatedDrive* g_drive = nullptr;
Completion g_completion = Completion::Inline;
DirectEntryLayout g_layout;
std::atomic<uint32_t> g_requests{0};
std::atomic<uint32_t> g_hung_requests{0};
std::atomic<uint32_t> g_aborts{0};
std::atomic<uint32_t> g_withdrawn{0};
std::atomic<int> g_unfinished{0};

// The completion thread and its queue, guarded by the lock. The objects are never
// destroyed, so a thread that outlives an uninstall finds them still there.
platform::CriticalSection& QueueLock() {
  static platform::CriticalSection* lock = new platform::CriticalSection;
  return *lock;
}
std::deque<SRB_ExecSCSICmd*>& Queue() {
  static std::deque<SRB_ExecSCSICmd*>* queue = new std::deque<SRB_ExecSCSICmd*>;
  return *queue;
}
// The requests of the hanging target, held until an abort takes them back.
std::deque<SRB_ExecSCSICmd*>& Held() {
  static std::deque<SRB_ExecSCSICmd*>* held = new std::deque<SRB_ExecSCSICmd*>;
  return *held;
}

// Takes `srb` out of `list` when it is there. QueueLock held.
bool Withdraw(std::deque<SRB_ExecSCSICmd*>& list, const SRB_ExecSCSICmd* srb) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == srb) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

uint32_t Abort(transport::SRB_Abort* abort) {
  ++g_aborts;
  bool withdrawn = false;
  {
    platform::ScopedCriticalSection hold(QueueLock());
    if (Withdraw(Held(), abort->SRB_ToAbort)) {
      withdrawn = true;
    } else if (Withdraw(Queue(), abort->SRB_ToAbort)) {
      withdrawn = true;
      --g_unfinished;
    }
  }
  if (!withdrawn) {
    abort->SRB_Status = transport::SS_INVALID_SRB;
    return transport::SS_INVALID_SRB;
  }
  ++g_withdrawn;
  abort->SRB_Status = transport::SS_COMP;
  return transport::SS_COMP;
}

bool IsHung(const SRB_ExecSCSICmd& srb) {
  return srb.SRB_HaId == g_layout.hung_adapter && srb.SRB_Target == g_layout.hung_target &&
         srb.SRB_Lun == 0;
}
platform::EventHandle g_wake = nullptr;
platform::ThreadHandle g_thread = nullptr;
std::atomic<bool> g_stop{false};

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
void CompletionThread(void*) {
  while (!g_stop) {
    platform::WaitForEvent(g_wake, 50);
    for (;;) {
      SRB_ExecSCSICmd* srb = nullptr;
      {
        platform::ScopedCriticalSection hold(QueueLock());
        if (Queue().empty()) break;
        srb = Queue().front();
        Queue().pop_front();
      }
      Complete(g_drive, srb);
      // After this the block is the caller's again; it is not touched any more.
      Notify(srb);
      --g_unfinished;
    }
  }
}

}  // namespace

uint32_t DirectSendASPI32Command(void* request_block) {
  ++g_requests;
  auto* srb = static_cast<SRB_ExecSCSICmd*>(request_block);
  if (!srb) return transport::SS_INVALID_SRB;
  if (srb->SRB_Cmd == transport::SC_ABORT_SRB && g_drive) {
    return Abort(static_cast<transport::SRB_Abort*>(request_block));
  }
  if (srb->SRB_Cmd != transport::SC_EXEC_SCSI_CMD) {
    srb->SRB_Status = transport::SS_INVALID_SRB;
    return transport::SS_INVALID_SRB;
  }
  if (!g_drive || srb->SRB_HaId >= g_layout.adapters) {
    srb->SRB_Status = transport::SS_INVALID_HA;
    return transport::SS_INVALID_HA;
  }
  if (IsHung(*srb)) {
    ++g_hung_requests;
    srb->SRB_Status = transport::SS_PENDING;
    platform::ScopedCriticalSection hold(QueueLock());
    Held().push_back(srb);
    return transport::SS_PENDING;
  }
  if (srb->SRB_HaId != g_layout.drive_adapter || srb->SRB_Target != g_layout.drive_target ||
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
  if (g_completion == Completion::Inline) return Complete(g_drive, srb);

  srb->SRB_Status = transport::SS_PENDING;
  srb->SRB_HaStat = 0;
  srb->SRB_TargStat = 0;
  ++g_unfinished;
  {
    platform::ScopedCriticalSection hold(QueueLock());
    Queue().push_back(srb);
  }
  platform::SignalEvent(g_wake);
  return transport::SS_PENDING;
}

uint32_t DirectGetASPI32SupportInfo() {
  return g_drive ? (uint32_t(transport::SS_COMP) << 8) | g_layout.adapters
                 : uint32_t(transport::SS_FAILED_INIT) << 8;
}

uint32_t DirectEntryRequests() { return g_requests; }
uint32_t DirectEntryHungRequests() { return g_hung_requests; }
uint32_t DirectEntryAborts() { return g_aborts; }
uint32_t DirectEntryWithdrawn() { return g_withdrawn; }

uint32_t DirectEntryHeldRequests() {
  platform::ScopedCriticalSection hold(QueueLock());
  return static_cast<uint32_t>(Held().size());
}

bool DrainDirectEntry(uint32_t timeout_ms) {
  const uint64_t start = platform::MonotonicMs();
  while (g_unfinished > 0) {
    if (platform::MonotonicMs() - start >= timeout_ms) return false;
    platform::SleepMs(1);
  }
  return true;
}

void InstallDirectEntry(EmulatedDrive* drive, Completion completion,
                        const DirectEntryLayout& layout) {
  if (g_drive) UninstallDirectEntry();
  g_drive = drive;
  g_completion = completion;
  g_layout = layout;
  if (g_layout.adapters == 0) g_layout.adapters = 1;
  g_requests = 0;
  g_hung_requests = 0;
  g_aborts = 0;
  g_withdrawn = 0;
  if (completion == Completion::Later) {
    if (!g_wake) g_wake = platform::NewAutoResetEvent();
    g_stop = false;
    g_thread = platform::StartThread(&CompletionThread, nullptr, nullptr);
  }
  transport::SendASPI32Command = &DirectSendASPI32Command;
  transport::GetASPI32SupportInfo = &DirectGetASPI32SupportInfo;
  transport::AdapterCount = g_layout.adapters;
}

bool UninstallDirectEntry(uint32_t timeout_ms) {
  if (g_drive) g_drive->ReleaseStalls();
  bool clean = DrainDirectEntry(timeout_ms);
  if (g_thread) {
    g_stop = true;
    platform::SignalEvent(g_wake);
    clean =
        platform::WaitForThread(g_thread, timeout_ms) == platform::WaitResult::Signalled && clean;
    platform::CloseThreadHandle(g_thread);
    g_thread = nullptr;
  }
  transport::SendASPI32Command = nullptr;
  transport::GetASPI32SupportInfo = nullptr;
  transport::AdapterCount = 0;
  {
    // Held requests are never completed; their callers have been told so by the entry's
    // silence, and nothing of them is left here to touch.
    platform::ScopedCriticalSection hold(QueueLock());
    Held().clear();
  }
  // A thread that did not stop may still hold the drive; keep pointing at it then.
  if (clean) g_drive = nullptr;
  return clean;
}

}  // namespace emulator
