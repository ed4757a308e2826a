// The SPTI simulator: drive letters become host adapters, and SC_EXEC_SCSI_CMD requests
// run as IOCTL_SCSI_PASS_THROUGH_DIRECT requests on one worker thread.
//
// How the forced stop of an abort stays safe
// -------------------------------------------
// An abort of a request that is already running must get the simulator going again even
// when the device never answers the running pass-through. Ending the worker thread from
// outside is not possible: POSIX threads cannot be killed safely, and a Windows thread
// killed while it holds queueLock leaves the lock held for ever. So the worker is never
// killed; it is retired, and a retired worker can do no harm:
//
// - Every worker carries a generation number; `g_current_worker` names the one generation
//   that may run requests. Taking a request, claiming its completion, and every change of
//   an adapter handle happen under queueLock after checking that the worker is still the
//   current one. Retiring a worker is one write of `g_current_worker` under the same lock,
//   so exactly one worker executes requests at any time, and a retired one cannot take
//   another request or write into a caller's block: it can only be inside a pass-through
//   whose outcome it will throw away.
// - A worker claims a completion by unlinking its request from the queue under the lock
//   before it writes the caller's block. An abort that finds the request first marks it
//   abandoned and unlinks it instead; then the worker discards the outcome. Either the
//   caller is notified or the abort succeeds, never both.
// - While a worker is inside a pass-through it publishes the adapter and handle it is
//   using (`g_busy_adapter`, `g_busy_handle`). Retiring it takes that handle away from the
//   adapter: the adapter gets kInvalidDevice (the next request reopens the letter) and
//   the retired worker closes the old handle when its pass-through returns. A handle is
//   thus never closed while another thread still uses it.
// - The abandoned request stays owned by the worker that runs it (the platform may still
//   write its pass-through block and its data), and that worker frees it. The device is
//   handed the request's own copy of the caller's data, never the caller's buffer, so a
//   late answer cannot reach memory that the caller has used again since the abort.
// - While a retired worker is still inside a pass-through, its letter counts it in
//   `lingering`, and no other request of that letter is taken: the drive is busy with the
//   abandoned one. Handing it another command would only queue that command behind it
//   inside the system (or, for a device that takes several at once, run it beside it),
//   and its caller could not tell whether it ever reached the drive. The retired worker
//   lets go of the letter when its pass-through returns and wakes the current worker.
// - A retired worker never waits on wakeEvent again; one that is woken passes the wake on
//   to the current worker and ends.
// - queueLock is only ever held for short bookkeeping, never around a pass-through or a
//   notification, and always released by the thread that took it.
#include "transport/aspi_sim_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace transport {
namespace {

// Process-wide, shared with the instance. The lock is never destroyed: the worker may
// still be using it while the process ends.
std::atomic<AspiSim*> g_instance{nullptr};
platform::CriticalSection& queueLock = *new platform::CriticalSection;
platform::EventHandle wakeEvent = nullptr;

// Under queueLock.
int stopWorker = 0;
uint32_t g_last_worker = 0;     // the last generation handed out
uint32_t g_current_worker = 0;  // the generation allowed to run requests; 0 for none
SimAdapter* g_busy_adapter = nullptr;
platform::DeviceHandle g_busy_handle = platform::kInvalidDevice;

constexpr int kOpenAttempts = 3;
constexpr int kPassThroughAttempts = 3;
constexpr int kStopWaits = 2000;
// The buffer a request hands to its device is aligned at least this far, and further when
// the adapter asks for it, up to a page.
constexpr size_t kMinDataAlignment = 16;
constexpr size_t kMaxDataAlignment = 4096;

void* GenerationParam(uint32_t generation) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(generation));
}

uint32_t GenerationOf(void* param) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param));
}

// queueLock held.
bool IsCurrent(uint32_t worker) { return worker != 0 && worker == g_current_worker; }

// Ends the current worker's right to run requests and takes from it the handle it is
// using, which it will close itself. queueLock held.
void RetireCurrentWorker() {
  g_current_worker = 0;
  if (g_busy_adapter) ++g_busy_adapter->lingering;
  if (g_busy_adapter && g_busy_adapter->handle == g_busy_handle) {
    g_busy_adapter->handle = platform::kInvalidDevice;
  }
  g_busy_adapter = nullptr;
  g_busy_handle = platform::kInvalidDevice;
}

void StoreLE32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// How many sense bytes the worker clears and copies in the caller's block: what the
// pass-through asked for, and never more than the block's own sense area. A caller's
// block may be exactly an SRB_ExecSCSICmd, so bytes past its SenseArea are not ours.
size_t SenseBytesForCaller(const SimRequest* request) {
  return std::min<size_t>(request->passThrough.Spt.SenseInfoLength, kSenseAreaLength);
}

// The alignment of a request's own data buffer: a power of two above the adapter's
// alignment mask, within kMinDataAlignment and kMaxDataAlignment.
size_t DataAlignment(const SimAdapter* adapter) {
  const size_t mask = adapter ? adapter->capabilities.AlignmentMask : 0;
  size_t alignment = kMinDataAlignment;
  while (alignment <= mask && alignment < kMaxDataAlignment) alignment *= 2;
  return alignment;
}

// Caller's thread. Gives the request its own copy of the caller's buffer, aligned for its
// adapter; false when there is no memory for it. The data of both directions is copied,
// so that bytes a device leaves unwritten read back as the caller had them.
bool CopyInCallerData(SimRequest* request, const SRB_ExecSCSICmd* block) {
  request->data = nullptr;
  // Nothing to copy: the device gets what the caller gave, as it would without a copy.
  if (block->SRB_BufLen == 0 || block->SRB_BufPointer == nullptr) return true;
  const size_t alignment = DataAlignment(request->adapter);
  request->dataStorage.reset(new (std::nothrow) uint8_t[block->SRB_BufLen + alignment - 1]);
  if (!request->dataStorage) return false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(request->dataStorage.get());
  const uintptr_t aligned = (start + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
  request->data = request->dataStorage.get() + (aligned - start);
  std::memcpy(request->data, block->SRB_BufPointer, block->SRB_BufLen);
  return true;
}

// Worker thread: the outcome into the caller's block, then the notification.
void CompleteRequest(SimRequest* request, int ran) {
  SRB_ExecSCSICmd* block = request->requestBlock;
  // What a data-in request read goes back first, as the device would have put it there
  // before anything else of the outcome.
  if (ran == 1 && request->data &&
      request->passThrough.Spt.DataIn == platform::SCSI_IOCTL_DATA_IN) {
    std::memcpy(block->SRB_BufPointer, request->data, block->SRB_BufLen);
  }
  if (ran == 1) {
    if (request->passThrough.Spt.ScsiStatus == STATUS_GOOD) {
      block->SRB_Status = SS_COMP;
      block->SRB_HaStat = HASTAT_OK;
      block->SRB_TargStat = STATUS_GOOD;
    } else {
      block->SRB_Status = SS_ERR;
      block->SRB_HaStat = HASTAT_OK;
      block->SRB_TargStat = STATUS_CHKCOND;
    }
    std::memcpy(block->SenseArea, request->passThrough.SenseBuffer, SenseBytesForCaller(request));
    if (block->SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) block->SRB_BufLen = 0;
  } else {
    block->SRB_Status = SS_ABORTED;
    block->SRB_HaStat = HASTAT_TIMEOUT;
    block->SRB_TargStat = STATUS_BUSY;
  }
  if (block->SRB_Flags & SRB_POSTING) {
    reinterpret_cast<PostRoutine>(block->SRB_PostProc)(block);
  } else {
    platform::SignalEvent(static_cast<platform::EventHandle>(block->SRB_PostProc));
  }
}

}  // namespace

AspiSim* CurrentAspiSim() { return g_instance.load(); }

char SimAdapterLetter(uint8_t adapter) {
  // The table is written by the scan and only read afterwards.
  AspiSim* sim = g_instance.load();
  SimAdapter* entry = sim && sim->ready ? sim->GetAdapter(adapter) : nullptr;
  return entry ? static_cast<char>('C' + entry->letterIndex) : '\0';
}

// ---- Construction and the scan -------------------------------------------------------

AspiSim* CreateAspiSim() {
  auto* sim = new (std::nothrow) AspiSim();
  if (!sim) return nullptr;
  sim->ready = 0;
  g_instance.store(sim);
  sim->adapterCount = 0;
  sim->adapterHead = sim->adapterTail = nullptr;
  std::fill(std::begin(sim->adapterTable), std::end(sim->adapterTable), nullptr);
  sim->queueCount = 0;
  sim->queueHead = sim->queueTail = nullptr;
  sim->timeoutSeconds.store(kDefaultTimeoutSeconds);
  sim->lastWithdrawal = Withdrawal{nullptr, SimWithdrawal::Unknown};
  // One event serves the process; an instance made after another (tests do that) shares
  // it, and StartWorker retires the earlier instance's worker.
  if (!wakeEvent) wakeEvent = platform::NewAutoResetEvent();
  sim->workerThread = sim->StartWorker();
  sim->ScanAdapters();
  return sim;
}

platform::ThreadHandle AspiSim::StartWorker() {
  uint32_t generation;
  {
    platform::ScopedCriticalSection guard(queueLock);
    if (++g_last_worker == 0) ++g_last_worker;
    generation = g_last_worker;
    if (g_current_worker != 0) RetireCurrentWorker();
    g_current_worker = generation;
  }
  platform::ThreadHandle thread = nullptr;
  for (int attempt = 0; attempt < 3 && !thread; ++attempt) {
    thread = platform::StartThread(WorkerMain, GenerationParam(generation), &workerThreadId);
    if (!thread) platform::SleepMs(1);
  }
  platform::SetThreadPriorityLevel(thread, platform::ThreadPriority::AboveNormal);
  return thread;
}

void AspiSim::ScanAdapters() {
  ClearAdapters();
  g_instance.store(this);
  ready = 0;
  for (int i = 0; i < kMaxSimAdapters; ++i) {
    platform::DeviceHandle handle = OpenDriveLetter(i);
    if (handle == platform::kInvalidDevice) continue;
    auto* adapter = new (std::nothrow) SimAdapter();
    if (!adapter) {
      platform::Devices().Close(handle);
      continue;
    }
    adapter->number = static_cast<uint8_t>(adapterCount);
    adapter->handle = handle;
    adapter->letterIndex = static_cast<uint8_t>(i);
    bool accept = false;
    if (QueryInquiryData(adapter, handle)) {
      accept = QueryCapabilities(adapter, handle) != 0;
    } else if (InquiryByPassThrough(adapter, handle)) {
      accept = true;
      adapter->capabilities.MaximumTransferLength = kMaxReportedTransfer;
      adapter->capabilities.AlignmentMask = 1;
    }
    if (accept) {
      AddAdapter(adapter, adapterCount);
      ++adapterCount;
    } else {
      platform::Devices().Close(handle);
      delete adapter;
    }
  }
  if (adapterCount != 0) ready = 1;
}

void AspiSim::ClearAdapters() {
  ready = 0;
  while (adapterCount != 0 && adapterHead) {
    SimAdapter* adapter = adapterHead;
    adapterHead = adapter->next;
    if (adapter->handle != platform::kInvalidDevice) platform::Devices().Close(adapter->handle);
    delete adapter;
    --adapterCount;
  }
  adapterCount = 0;
  adapterHead = adapterTail = nullptr;
  std::fill(std::begin(adapterTable), std::end(adapterTable), nullptr);
  platform::ScopedCriticalSection guard(queueLock);
  while (queueCount != 0 && queueHead) {
    SimRequest* request = queueHead;
    queueHead = request->next;
    delete request;
    --queueCount;
  }
  queueCount = 0;
  queueHead = queueTail = nullptr;
}

platform::DeviceHandle OpenDriveLetter(int letterIndex) {
  if (letterIndex < 0 || letterIndex >= kMaxSimAdapters) return platform::kInvalidDevice;
  char name[] = "\\\\.\\C:";
  name[4] = static_cast<char>('C' + letterIndex);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    platform::DeviceHandle handle = platform::Devices().Open(name);
    if (handle != platform::kInvalidDevice) return handle;
    platform::SleepMs(1);
  }
  return platform::kInvalidDevice;
}

int ReopenAdapter(SimAdapter* adapter, uint32_t worker) {
  platform::DeviceHandle handle = OpenDriveLetter(adapter->letterIndex);
  if (handle == platform::kInvalidDevice) return 0;
  {
    platform::ScopedCriticalSection guard(queueLock);
    if (IsCurrent(worker)) {
      // Only the current worker changes handles, and it replaces only an invalid one.
      if (adapter->handle == platform::kInvalidDevice) {
        adapter->handle = handle;
        return 1;
      }
    }
  }
  // Retired meanwhile: the handle is not ours to store.
  platform::Devices().Close(handle);
  return 0;
}

int QueryInquiryData(SimAdapter* adapter, platform::DeviceHandle handle) {
  uint8_t reply[kInquiryDataReplyLength] = {};
  uint32_t returned = 0;
  if (!platform::Devices().Control(handle, platform::IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, reply,
                                   sizeof reply, &returned)) {
    return 0;
  }
  // A reply that names no bus or no unit on the first bus, or whose first unit's record
  // lies outside what the device returned, counts as no answer.
  const uint32_t length = std::min<uint32_t>(returned, sizeof reply);
  constexpr uint32_t kHeader =
      offsetof(platform::SCSI_ADAPTER_BUS_INFO, BusData) + sizeof(platform::SCSI_BUS_DATA);
  constexpr uint32_t kInquiryBytes = offsetof(platform::SCSI_INQUIRY_DATA, InquiryData);
  if (length < kHeader) return 0;
  if (reply[offsetof(platform::SCSI_ADAPTER_BUS_INFO, NumberOfBuses)] == 0) return 0;
  if (reply[offsetof(platform::SCSI_ADAPTER_BUS_INFO, BusData[0].NumberOfLogicalUnits)] == 0) {
    return 0;
  }
  const uint32_t offset =
      LoadLE32(reply + offsetof(platform::SCSI_ADAPTER_BUS_INFO, BusData[0].InquiryDataOffset));
  if (offset >= length || length - offset <= kInquiryBytes) return 0;
  adapter->deviceType = reply[offset + kInquiryBytes] & 0x0F;
  return 1;
}

int QueryCapabilities(SimAdapter* adapter, platform::DeviceHandle handle) {
  uint32_t returned = 0;
  return platform::Devices().Control(handle, platform::IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0,
                                     &adapter->capabilities, sizeof adapter->capabilities,
                                     &returned)
             ? 1
             : 0;
}

int InquiryByPassThrough(SimAdapter* adapter, platform::DeviceHandle handle) {
  PassThroughBlock block{};
  uint8_t data[96] = {};
  block.Spt.Length = sizeof(platform::SCSI_PASS_THROUGH_DIRECT);
  block.Spt.PathId = 0;
  block.Spt.TargetId = 1;
  block.Spt.Lun = 0;
  block.Spt.CdbLength = 6;
  block.Spt.SenseInfoLength = kPassThroughSenseLength;
  block.Spt.DataIn = platform::SCSI_IOCTL_DATA_IN;
  block.Spt.DataTransferLength = sizeof data;
  block.Spt.TimeOutValue = platform::PassThroughTimeOutSeconds(
      kDefaultTimeoutSeconds, kScanInquiryWaitMs + kDeviceTimeOutMarginMs);
  block.Spt.DataBuffer = data;
  block.Spt.SenseInfoOffset = kPassThroughSenseOffset;
  const uint8_t inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
  std::memcpy(block.Spt.Cdb, inquiry, sizeof inquiry);
  uint32_t returned = 0;
  if (!platform::Devices().Control(handle, platform::IOCTL_SCSI_PASS_THROUGH_DIRECT, &block,
                                   sizeof block, &block, sizeof block, &returned)) {
    return 0;
  }
  // Whatever ScsiStatus says: a drive that reports a pending unit attention still sends
  // its INQUIRY data.
  adapter->deviceType = data[0] & 0x0F;
  return 1;
}

void AspiSim::AddAdapter(SimAdapter* adapter, int number) {
  if (number < 0 || number >= kMaxSimAdapters) return;
  adapter->next = nullptr;
  if (adapterTail) {
    adapterTail->next = adapter;
  } else {
    adapterHead = adapter;
  }
  adapterTail = adapter;
  adapterTable[number] = adapter;
}

SimAdapter* AspiSim::GetAdapter(int number) {
  if (number < 0 || number >= kMaxSimAdapters) return nullptr;
  return adapterTable[number];
}

// ---- The entries and the dispatcher --------------------------------------------------

uint32_t SimSendASPI32Command(void* request_block) {
  return SimSendWithCallerWait(request_block, 0);
}

uint32_t SimSendWithCallerWait(void* request_block, uint32_t wait_ms) {
  AspiSim* sim = g_instance.load();
  if (!sim) {
    static_cast<uint8_t*>(request_block)[offsetof(SRB_Header, SRB_Status)] = SS_INVALID_HA;
    return SS_INVALID_HA;
  }
  return sim->DispatchRequest(request_block, wait_ms);
}

SimWithdrawal SimLastWithdrawal(const SRB_ExecSCSICmd* block) {
  AspiSim* sim = g_instance.load();
  if (!sim || !block) return SimWithdrawal::Unknown;
  platform::ScopedCriticalSection guard(queueLock);
  return sim->lastWithdrawal.block == block ? sim->lastWithdrawal.how : SimWithdrawal::Unknown;
}

uint32_t SimGetASPI32SupportInfo() {
  AspiSim* sim = g_instance.load();
  if (!sim || !sim->ready) return static_cast<uint32_t>(SS_FAILED_INIT) << 8;
  return (static_cast<uint32_t>(SS_COMP) << 8) + static_cast<uint32_t>(sim->adapterCount & 0xFF);
}

uint32_t AspiSim::DispatchRequest(void* request_block, uint32_t callerWaitMs) {
  // Every block begins with the common header; the command code says what follows.
  auto* bytes = static_cast<uint8_t*>(request_block);
  uint8_t& status = bytes[offsetof(SRB_Header, SRB_Status)];
  const uint8_t command = bytes[offsetof(SRB_Header, SRB_Cmd)];
  const uint8_t ha = bytes[offsetof(SRB_Header, SRB_HaId)];
  if (!ready || ha >= adapterCount) {
    status = SS_INVALID_HA;
    return SS_INVALID_HA;
  }
  switch (command) {
    case SC_HA_INQUIRY: return HaInquiry(static_cast<SRB_HAInquiry*>(request_block));
    case SC_GET_DEV_TYPE: return GetDevType(static_cast<SRB_GDEVBlock*>(request_block));
    case SC_EXEC_SCSI_CMD:
      return ExecScsiCmd(static_cast<SRB_ExecSCSICmd*>(request_block), callerWaitMs);
    case SC_ABORT_SRB: return AbortSrb(static_cast<SRB_Abort*>(request_block));
    case SC_RESET_DEV: {
      auto* block = static_cast<SRB_BusDeviceReset*>(request_block);
      block->SRB_HaStat = HASTAT_OK;
      block->SRB_TargStat = STATUS_GOOD;
      block->SRB_Status = SS_COMP;
      return 0;
    }
    case SC_RESCAN_SCSI_BUS: return 1;
    case SC_GETSET_TIMEOUTS: {
      auto* block = static_cast<SRB_GetSetTimeouts*>(request_block);
      if (block->SRB_Flags == SRB_DIR_OUT) {
        timeoutSeconds.store(block->SRB_Timeout / 2);
      } else {
        block->SRB_Timeout = timeoutSeconds.load() * 2;
      }
      block->SRB_Status = SS_COMP;
      return 1;
    }
    default:  // SC_SET_HA_PARMS, SC_GET_DISK_INFO and unknown codes
      status = SS_INVALID_SRB;
      return 1;
  }
}

uint32_t AspiSim::HaInquiry(SRB_HAInquiry* block) {
  const SimAdapter* adapter = GetAdapter(block->SRB_HaId);
  block->HA_Count = static_cast<uint8_t>(adapterCount);
  block->HA_SCSI_ID = 7;
  std::memcpy(block->HA_ManagerId, "ASPISim for SPTI", sizeof block->HA_ManagerId);
  std::memset(block->HA_Identifier, 0, sizeof block->HA_Identifier);
  std::snprintf(reinterpret_cast<char*>(block->HA_Identifier), sizeof block->HA_Identifier,
                "ASPISim HA #%d", static_cast<int>(block->SRB_HaId));
  std::memset(block->HA_Unique, 0, sizeof block->HA_Unique);
  if (adapter) {
    const uint32_t mask = adapter->capabilities.AlignmentMask & 0xFFFF;
    block->HA_Unique[0] = static_cast<uint8_t>(mask);
    block->HA_Unique[1] = static_cast<uint8_t>(mask >> 8);
    // A copy first: the packed record's field may sit at any address.
    const uint32_t maxTransfer = adapter->capabilities.MaximumTransferLength;
    StoreLE32(block->HA_Unique + 4, std::min(maxTransfer, kMaxReportedTransfer));
  }
  block->HA_Unique[3] = 1;  // one target per adapter
  block->SRB_Status = SS_COMP;
  return 1;
}

uint32_t AspiSim::GetDevType(SRB_GDEVBlock* block) {
  if (block->SRB_Target != 0 || block->SRB_Lun != 0) {
    block->SRB_Status = SS_NO_DEVICE;
    return SS_NO_DEVICE;
  }
  const SimAdapter* adapter = GetAdapter(block->SRB_HaId);
  block->SRB_DeviceType = adapter ? adapter->deviceType : 0;
  block->SRB_Status = SS_COMP;
  return SS_COMP;
}

// Caller's thread. Queues the request and returns at once; the worker does the rest.
uint32_t AspiSim::ExecScsiCmd(SRB_ExecSCSICmd* block, uint32_t callerWaitMs) {
  if (block->SRB_Target != 0 || block->SRB_Lun != 0) {
    block->SRB_Status = SS_NO_DEVICE;
    return SS_NO_DEVICE;
  }
  const uint8_t notify = block->SRB_Flags & (SRB_POSTING | SRB_EVENT_NOTIFY);
  if (notify == 0 || notify == (SRB_POSTING | SRB_EVENT_NOTIFY)) {
    block->SRB_Status = SS_INVALID_SRB;
    return 0;
  }
  // A command longer than the Cdb field cannot be sent as it stands; cutting it short
  // would send the device a different command.
  if (block->SRB_CDBLen > kCdbLength) {
    block->SRB_Status = SS_INVALID_SRB;
    return SS_INVALID_SRB;
  }
  auto* request = new (std::nothrow) SimRequest();
  if (request) request->adapter = GetAdapter(block->SRB_HaId);
  if (!request || !CopyInCallerData(request, block)) {
    delete request;
    block->SRB_Status = SS_ABORTED;
    block->SRB_HaStat = HASTAT_TIMEOUT;
    block->SRB_TargStat = STATUS_BUSY;
    return SS_ABORTED;
  }
  request->requestBlock = block;
  request->ready = 0;
  platform::SCSI_PASS_THROUGH_DIRECT& spt = request->passThrough.Spt;
  spt.Length = sizeof(platform::SCSI_PASS_THROUGH_DIRECT);
  spt.PathId = 0;
  spt.TargetId = 1;
  spt.Lun = 0;
  spt.CdbLength = block->SRB_CDBLen;
  spt.SenseInfoLength =
      static_cast<uint8_t>(std::min<size_t>(block->SRB_SenseLen, kPassThroughSenseLength));
  const bool in = (block->SRB_Flags & SRB_DIR_IN) && !(block->SRB_Flags & SRB_DIR_OUT);
  spt.DataIn = in ? platform::SCSI_IOCTL_DATA_IN : platform::SCSI_IOCTL_DATA_OUT;
  spt.DataTransferLength = block->SRB_BufLen;
  const uint32_t seconds = timeoutSeconds.load();
  const uint32_t bound = callerWaitMs > UINT32_MAX - kDeviceTimeOutMarginMs
                             ? UINT32_MAX
                             : callerWaitMs + kDeviceTimeOutMarginMs;
  spt.TimeOutValue =
      callerWaitMs == 0 ? seconds : platform::PassThroughTimeOutSeconds(seconds, bound);
  spt.DataBuffer = request->data ? request->data : block->SRB_BufPointer;
  spt.SenseInfoOffset = kPassThroughSenseOffset;
  std::memcpy(spt.Cdb, block->CDBByte, block->SRB_CDBLen);

  // The block shows SS_PENDING before the request becomes ready, so the worker can never
  // complete it first; all three steps under the lock leave no moment in which an abort
  // could find a request that is queued but not yet released.
  {
    platform::ScopedCriticalSection guard(queueLock);
    EnqueueRequest(request);
    block->SRB_Status = SS_PENDING;
    block->SRB_HaStat = HASTAT_OK;
    block->SRB_TargStat = STATUS_GOOD;
    request->ready = 1;
  }
  platform::SignalEvent(wakeEvent);
  return SS_PENDING;
}

// Caller's thread. A request that is still waiting is simply taken off the queue: the
// worker never saw it. A running one is withdrawn, and its worker is asked to stop; if it
// has not ended within 2 s (a device that does not answer), it is retired and a new
// worker takes over. See the note at the top of this file.
uint32_t AspiSim::AbortSrb(SRB_Abort* block) {
  {
    platform::ScopedCriticalSection guard(queueLock);
    SimRequest* request = FindRequest(block->SRB_ToAbort);
    if (!request) {
      block->SRB_Status = SS_INVALID_SRB;
      return SS_INVALID_SRB;
    }
    UnlinkRequest(request);
    if (request->runner == 0) {
      const bool drive_busy = request->adapter && request->adapter->lingering > 0;
      lastWithdrawal = Withdrawal{block->SRB_ToAbort, drive_busy ? SimWithdrawal::DriveWasBusy
                                                                 : SimWithdrawal::NeverTakenUp};
      delete request;
      block->SRB_Status = SS_COMP;
      return SS_COMP;
    }
    lastWithdrawal = Withdrawal{block->SRB_ToAbort, SimWithdrawal::WhileRunning};
    request->abandoned = 1;
    stopWorker = 1;
  }
  platform::SignalEvent(wakeEvent);
  // Each wait may take longer than its millisecond (a coarse system timer), so the grace
  // is also held to its length in all.
  const uint64_t waitStart = platform::MonotonicMs();
  for (int i = 0; i < kStopWaits && workerThread; ++i) {
    if (platform::MonotonicMs() - waitStart >= kAbortGraceMs) break;
    if (platform::WaitForThread(workerThread, 1) != platform::WaitResult::TimedOut) {
      platform::CloseThreadHandle(workerThread);
      workerThread = nullptr;
    }
  }
  if (workerThread) {
    {
      platform::ScopedCriticalSection guard(queueLock);
      RetireCurrentWorker();
    }
    platform::CloseThreadHandle(workerThread);
    workerThread = nullptr;
  }
  platform::SleepMs(10);
  {
    platform::ScopedCriticalSection guard(queueLock);
    stopWorker = 0;
  }
  workerThread = StartWorker();
  // Requests that became ready while the old worker was stopping wait for a wake-up.
  platform::SignalEvent(wakeEvent);
  block->SRB_Status = SS_COMP;
  return SS_COMP;
}

// ---- The queue -----------------------------------------------------------------------

void AspiSim::EnqueueRequest(SimRequest* request) {
  platform::ScopedCriticalSection guard(queueLock);
  request->next = nullptr;
  if (queueTail) {
    queueTail->next = request;
  } else {
    queueHead = request;
  }
  queueTail = request;
  ++queueCount;
}

SimRequest* AspiSim::FindRequest(const SRB_ExecSCSICmd* block) {
  platform::ScopedCriticalSection guard(queueLock);
  SimRequest* request = queueHead;
  for (int32_t i = 0; i < queueCount && request; ++i, request = request->next) {
    if (request->requestBlock == block) return request;
  }
  return nullptr;
}

SimRequest* AspiSim::TakeReadyRequest() {
  platform::ScopedCriticalSection guard(queueLock);
  SimRequest* request = queueHead;
  for (int32_t i = 0; i < queueCount && request; ++i, request = request->next) {
    // A letter whose drive still holds an abandoned request is passed over for now.
    if (request->ready == 1 && !(request->adapter && request->adapter->lingering > 0)) {
      request->ready = 0;
      return request;
    }
  }
  return nullptr;
}

bool AspiSim::UnlinkRequest(SimRequest* request) {
  SimRequest* previous = nullptr;
  SimRequest* current = queueHead;
  for (int32_t i = 0; i < queueCount && current; ++i) {
    if (current == request) {
      if (previous) {
        previous->next = current->next;
      } else {
        queueHead = current->next;
      }
      if (queueTail == current) queueTail = previous;
      current->next = nullptr;
      --queueCount;
      return true;
    }
    previous = current;
    current = current->next;
  }
  return false;
}

void AspiSim::RemoveRequest(SimRequest* request) {
  bool found;
  {
    platform::ScopedCriticalSection guard(queueLock);
    found = UnlinkRequest(request);
  }
  if (found) delete request;
}

// ---- The worker ----------------------------------------------------------------------

// Worker thread: the whole life of one worker generation.
void WorkerMain(void* param) {
  const uint32_t me = GenerationOf(param);
  for (;;) {
    if (platform::WaitForEvent(wakeEvent, platform::kInfinite) != platform::WaitResult::Signalled) {
      return;  // no event to wait on: nothing could ever wake this worker
    }
    bool retired;
    bool stop;
    {
      platform::ScopedCriticalSection guard(queueLock);
      retired = !IsCurrent(me);
      stop = stopWorker != 0;
    }
    if (retired) {
      // The wake may have been meant for the worker that replaced this one.
      platform::SignalEvent(wakeEvent);
      return;
    }
    if (stop) return;

    AspiSim* sim = g_instance.load();
    for (;;) {
      SimRequest* request;
      {
        platform::ScopedCriticalSection guard(queueLock);
        if (!IsCurrent(me) || stopWorker) break;
        request = sim->TakeReadyRequest();
        if (!request) break;
        request->runner = me;
        std::memset(request->requestBlock->SenseArea, 0, SenseBytesForCaller(request));
      }
      const int ran = RunPassThrough(request);
      bool claimed;
      {
        platform::ScopedCriticalSection guard(queueLock);
        claimed = ran != kPassThroughWithdrawn && !request->abandoned && IsCurrent(me);
        // An abandoned request is off the queue already; any other leaves it now, before
        // its block is written, so that an abort can no longer find what is completing.
        if (!request->abandoned) sim->UnlinkRequest(request);
      }
      if (claimed) CompleteRequest(request, ran);
      delete request;
    }
    bool leave;
    {
      platform::ScopedCriticalSection guard(queueLock);
      leave = !IsCurrent(me) || stopWorker != 0;
    }
    if (leave) return;
  }
}

// Worker thread. Each attempt reads the adapter's handle afresh, since a failed attempt
// closes it and the next one reopens the letter.
int RunPassThrough(SimRequest* request) {
  SimAdapter* adapter = request->adapter;
  const uint32_t me = request->runner;
  PassThroughBlock& block = request->passThrough;
  for (int attempt = 0; attempt < kPassThroughAttempts; ++attempt) {
    platform::DeviceHandle handle;
    {
      platform::ScopedCriticalSection guard(queueLock);
      if (!IsCurrent(me) || request->abandoned) return kPassThroughWithdrawn;
      handle = adapter->handle;
    }
    if (handle == platform::kInvalidDevice) {
      ReopenAdapter(adapter, me);
      platform::SleepMs(1);
    }
    {
      platform::ScopedCriticalSection guard(queueLock);
      if (!IsCurrent(me) || request->abandoned) return kPassThroughWithdrawn;
      handle = adapter->handle;
      g_busy_adapter = adapter;
      g_busy_handle = handle;
    }
    uint32_t returned = 0;
    const bool accepted =
        handle != platform::kInvalidDevice &&
        platform::Devices().Control(handle, platform::IOCTL_SCSI_PASS_THROUGH_DIRECT, &block,
                                    sizeof block, &block, sizeof block, &returned);
    bool retired;
    bool closeIt = false;
    {
      platform::ScopedCriticalSection guard(queueLock);
      retired = !IsCurrent(me);
      if (!retired) {
        g_busy_adapter = nullptr;
        g_busy_handle = platform::kInvalidDevice;
        if (!accepted && handle != platform::kInvalidDevice && adapter->handle == handle) {
          adapter->handle = platform::kInvalidDevice;
          closeIt = true;
        }
      }
    }
    if (retired) {
      // Retiring this worker took the handle from the adapter and left it to us, and
      // counted us on the letter; once the handle is closed the letter is free again, and
      // the current worker may run what waits for it.
      if (handle != platform::kInvalidDevice) platform::Devices().Close(handle);
      {
        platform::ScopedCriticalSection guard(queueLock);
        if (adapter->lingering > 0) --adapter->lingering;
      }
      platform::SignalEvent(wakeEvent);
      return kPassThroughWithdrawn;
    }
    if (accepted) return 1;
    if (closeIt) platform::Devices().Close(handle);
  }
  platform::SleepMs(1);
  return 0;
}

}  // namespace transport
