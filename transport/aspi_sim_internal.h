// The inside of the SPTI simulator: the instance, its adapter and request records, and
// the operations of the scan, the dispatcher and the worker. Only aspi_sim.cc and the
// simulator's tests include this; the rest of the system sees transport/aspi_sim.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/devices.h"
#include "platform/kernel.h"
#include "platform/storage_control.h"
#include "transport/aspi.h"
#include "transport/aspi_sim.h"
#include "transport/pass_through_block.h"

namespace transport {

// Drive letters C to Z.
constexpr int kMaxSimAdapters = 24;
// 30 hours: long enough for any command the drive may take, so that the device's own
// time-out, not ours, ends a stuck command.
constexpr uint32_t kDefaultTimeoutSeconds = 108000;
// Longest transfer an adapter reports in SC_HA_INQUIRY, and what a letter accepted
// through the fallback INQUIRY is assumed to carry.
constexpr uint32_t kMaxReportedTransfer = 65536;
// Size of the reply buffer for IOCTL_SCSI_GET_INQUIRY_DATA.
constexpr uint32_t kInquiryDataReplyLength = 2048;
// How long an abort waits for the worker to finish a request that is already running
// before it retires that worker: 2000 waits of 1 ms, and never more than this in all,
// however long the system takes over one such wait.
constexpr uint32_t kAbortGraceMs = 2000;
// What a pass-through may take beyond its caller's wait where the system must be told a
// bound (see platform::PassThroughTimeOutSeconds): the caller has given up and asked for
// the abort by then, and the system's own abort of the command still fits into the
// abort's grace, so the worker is back before it would be retired.
constexpr uint32_t kDeviceTimeOutMarginMs = 1000;
// The wait the scan's fallback INQUIRY is held to where a bound is needed: that of the
// drive scan's own INQUIRY command.
constexpr uint32_t kScanInquiryWaitMs = 5000;

// One accepted drive letter.
struct SimAdapter {
  SimAdapter* next;
  uint8_t number;       // host adapter number
  uint8_t letterIndex;  // 0 for C up to 23 for Z
  // The letter's open volume device; kInvalidDevice after a failed pass-through until it
  // is reopened. After the scan only the current worker and the forced stop of AbortSrb
  // change it, both under queueLock.
  platform::DeviceHandle handle;
  uint8_t deviceType;  // peripheral device type, low four bits
  platform::IO_SCSI_CAPABILITIES capabilities;
  // Retired workers still inside a pass-through on this letter, under queueLock. While
  // there is one the drive is busy with a request whose caller has given up on it: the
  // letter's next request waits in the queue until the drive lets go, rather than queue
  // up behind it inside the system, where nobody could tell whether it reached the drive.
  int lingering;
};

// One accepted SC_EXEC_SCSI_CMD request.
struct SimRequest {
  SimRequest* next;
  SimAdapter* adapter;
  int ready;  // 1 while it waits for the worker
  PassThroughBlock passThrough;
  SRB_ExecSCSICmd* requestBlock;
  // The request's own copy of the caller's data, where passThrough.Spt.DataBuffer points:
  // a device that answers after the request was aborted writes only into memory that
  // dies with the request, never into a buffer that its caller has used again since.
  std::unique_ptr<uint8_t[]> dataStorage;
  uint8_t* data;  // inside dataStorage, aligned as the adapter asks; null without data
  // The two fields below serve the forced stop of AbortSrb; both under queueLock.
  // Generation of the worker that took the request, 0 while nobody has.
  uint32_t runner;
  // Set when an abort withdrew the request while it ran: it is off the queue, its block
  // is never written again, and the worker that runs it frees it.
  int abandoned;
};

// What the last abort of a request did with it: the one fact about a withdrawn request
// that its caller cannot see, whether any of it reached the device.
struct Withdrawal {
  const SRB_ExecSCSICmd* block;  // the aborted request's block; null before any abort
  SimWithdrawal how;
};

// RunPassThrough's answer when the request was withdrawn under it (aborted, or its worker
// retired): the worker must neither look at the outcome nor touch the caller's block.
constexpr int kPassThroughWithdrawn = -1;

class AspiSim {
 public:
  int ready;
  int32_t adapterCount;
  SimAdapter* adapterHead;
  SimAdapter* adapterTail;
  SimAdapter* adapterTable[kMaxSimAdapters];
  int32_t queueCount;
  SimRequest* queueHead;
  SimRequest* queueTail;
  platform::ThreadHandle workerThread;
  uint32_t workerThreadId;
  // Read by ExecScsiCmd and written by SC_GETSET_TIMEOUTS, each a single access.
  std::atomic<uint32_t> timeoutSeconds;
  // Written by AbortSrb and read by SimLastWithdrawal, both on the caller's thread and
  // under queueLock.
  Withdrawal lastWithdrawal;

  // Construction and scan (preparation thread).
  platform::ThreadHandle StartWorker();
  void ScanAdapters();
  // Frees the adapters and the queue. Only for an instance on which no worker has run a
  // request (the scan of a new one): a retired worker still inside a pass-through keeps
  // pointing at its adapter, and live instances are never rescanned.
  void ClearAdapters();
  void AddAdapter(SimAdapter* adapter, int number);
  SimAdapter* GetAdapter(int number);

  // The dispatcher and its commands (caller's thread).
  uint32_t DispatchRequest(void* request_block, uint32_t callerWaitMs = 0);
  uint32_t HaInquiry(SRB_HAInquiry* block);
  uint32_t GetDevType(SRB_GDEVBlock* block);
  // `callerWaitMs`: how long the caller waits for the request; 0 when it does not say.
  uint32_t ExecScsiCmd(SRB_ExecSCSICmd* block, uint32_t callerWaitMs = 0);
  uint32_t AbortSrb(SRB_Abort* block);

  // The queue; each takes queueLock itself (it may already be held by the caller).
  void EnqueueRequest(SimRequest* request);
  SimRequest* FindRequest(const SRB_ExecSCSICmd* block);
  void RemoveRequest(SimRequest* request);
  SimRequest* TakeReadyRequest();
  // Unlinks `request` if it is queued, without freeing it; true when it was. queueLock
  // held. The worker and the abort use it where the request must outlive the queue.
  bool UnlinkRequest(SimRequest* request);
};

// The process-wide instance, null before CreateAspiSim.
AspiSim* CurrentAspiSim();

platform::DeviceHandle OpenDriveLetter(int letterIndex);
// Reopens the adapter's letter for the worker of generation `worker` (the runner of the
// request that needs it); the new handle is stored only while that worker is current.
int ReopenAdapter(SimAdapter* adapter, uint32_t worker);
int QueryInquiryData(SimAdapter* adapter, platform::DeviceHandle handle);
int QueryCapabilities(SimAdapter* adapter, platform::DeviceHandle handle);
int InquiryByPassThrough(SimAdapter* adapter, platform::DeviceHandle handle);

// The worker thread's body; `param` carries its generation.
void WorkerMain(void* param);
// Worker thread. 1 accepted, 0 refused three times, kPassThroughWithdrawn.
int RunPassThrough(SimRequest* request);

}  // namespace transport
