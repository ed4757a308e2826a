#include "drive/commands.h"

#include <cstring>

#include "common/dialog_outputs.h"
#include "common/model.h"
#include "drive/command_record.h"
#include "transport/aspi_sim.h"

namespace drive {

uint8_t CurrentAdapter = 0;
uint8_t CurrentTarget = 0;
uint8_t InquiryData[48];
uint8_t EventStatusData[8];

namespace {

using transport::SRB_ExecSCSICmd;

// One request block per command, for the life of the program.
SRB_ExecSCSICmd g_inquiry_block;
SRB_ExecSCSICmd g_write_block;
SRB_ExecSCSICmd g_commit_block;
SRB_ExecSCSICmd g_mode_block;
SRB_ExecSCSICmd g_checksum_block;
SRB_ExecSCSICmd g_eject_block;
SRB_ExecSCSICmd g_event_status_block;

constexpr uint8_t kFlagsIn = transport::SRB_DIR_IN | transport::SRB_EVENT_NOTIFY;
constexpr uint8_t kFlagsOut = transport::SRB_DIR_OUT | transport::SRB_EVENT_NOTIFY;
constexpr uint8_t kFlagsNoData = transport::SRB_EVENT_NOTIFY;
constexpr uint8_t kSenseLength = 16;
constexpr uint8_t kVendorCdbLength = 12;

const CommandEventServices kKernelEvents = {&platform::NewAutoResetEvent, &platform::WaitForEvent};
const CommandEventServices* g_events = &kKernelEvents;

// A request whose wait ran out is still the transport's: it may yet write the block and
// the reply buffer and set the event, from its own thread, at any later moment. Closing
// the event or refilling the block then would let that late completion touch freed or
// reused memory. So the time-out ends the way an ASPI caller ends it: the command asks the
// transport to abort the request. A transport that answers the abort with SS_COMP has
// withdrawn the request and will neither write the block nor set the event again (the
// simulator guarantees it even for a pass-through that never returns), so the block and
// the event are ours at once and the next command, or the next target of a scan, goes on
// without waiting. A transport that refuses the abort still holds the request: then the
// command keeps the event open and the block untouched, remembers both here, and lets its
// next call wait (no longer than that call's own time-out) until the event shows that the
// transport has finished, refusing the call if it has not. Only a request that the
// transport will neither complete nor give up thus costs one event and disables one
// command for the rest of the run.
//
// Only the caller's thread touches this table (one command thread at a time), and the
// transport touches only the block and the event, so no lock is needed. Seven static
// blocks can be outstanding at most; the spare entries serve blocks of other callers.
struct Outstanding {
  const SRB_ExecSCSICmd* block;
  platform::EventHandle event;
};
constexpr int kMaxOutstanding = 16;
Outstanding g_outstanding[kMaxOutstanding];

Outstanding* FindOutstanding(const SRB_ExecSCSICmd* block) {
  for (Outstanding& entry : g_outstanding) {
    if (entry.block == block) return &entry;
  }
  return nullptr;
}

// True when `block` may be filled: it has no request running, or its late request
// completes within `timeout_ms` (its event is set), in which case the event is closed here.
// Waiting rather than refusing at once matters for the mode command: when the enter
// command has timed out, the leave command that must follow it shares its block, and the
// drive that answers the enter late would otherwise be left in download mode.
bool ReclaimBlock(const SRB_ExecSCSICmd* block, uint32_t timeout_ms) {
  Outstanding* entry = FindOutstanding(block);
  if (!entry) return true;
  if (g_events->wait(entry->event, timeout_ms) != platform::WaitResult::Signalled &&
      g_events->wait(entry->event, 0) != platform::WaitResult::Signalled) {
    return false;
  }
  platform::CloseEvent(entry->event);
  *entry = Outstanding{};
  return true;
}

// Hands a still running request's event to the table. With no free entry the event is
// left open for good: a leak is harmless, a closed event signalled later is not. The
// block is then unprotected, which only a caller with more than nine blocks of its own
// outstanding could bring about.
void RememberOutstanding(const SRB_ExecSCSICmd* block, platform::EventHandle event) {
  Outstanding* free_entry = FindOutstanding(nullptr);
  if (free_entry) *free_entry = Outstanding{block, event};
}

// How a request whose wait ran out ends: the transport withdrew it when asked to abort it,
// or it completed after all (a refused abort may mean that the completion is already
// under way), or the transport still holds it. The abort is a request of its own,
// finished when the entry returns, and nothing is sent again.
enum class TimedOutEnd { Withdrawn, Completed, Held };

TimedOutEnd AbortTimedOutRequest(SRB_ExecSCSICmd* block, platform::EventHandle event,
                                 transport::SendASPI32CommandFn send) {
  transport::SRB_Abort abort{};
  abort.SRB_Cmd = transport::SC_ABORT_SRB;
  abort.SRB_HaId = block->SRB_HaId;
  abort.SRB_ToAbort = block;
  if (send(&abort) == transport::SS_COMP && abort.SRB_Status == transport::SS_COMP) {
    return TimedOutEnd::Withdrawn;
  }
  return g_events->wait(event, 0) == platform::WaitResult::Signalled ? TimedOutEnd::Completed
                                                                     : TimedOutEnd::Held;
}

// Hands the block to the send entry. The simulator is also told how long the caller waits,
// so that on a system that needs it the pass-through is bounded by that wait, not by the
// simulator's own 30 hours.
uint32_t Send(transport::SendASPI32CommandFn send, SRB_ExecSCSICmd* block, uint32_t timeout_ms) {
  return send == &transport::SimSendASPI32Command
             ? transport::SimSendWithCallerWait(block, timeout_ms)
             : send(block);
}

// How a withdrawn request ends in the record: one that the simulator held back without
// handing it to the drive was not sent, whatever it waited for; any other timed out.
void EndWithdrawn(CommandRecord* record, const SRB_ExecSCSICmd* block) {
  switch (transport::SimLastWithdrawal(block)) {
    case transport::SimWithdrawal::DriveWasBusy:
      EndCommandRecord(record, nullptr, CommandEnd::NotSent, NotSentReason::DriveStillBusy);
      return;
    case transport::SimWithdrawal::NeverTakenUp:
      EndCommandRecord(record, nullptr, CommandEnd::NotSent, NotSentReason::NotTakenUp);
      return;
    case transport::SimWithdrawal::WhileRunning:
    case transport::SimWithdrawal::Unknown: break;
  }
  EndCommandRecord(record, nullptr, CommandEnd::TimedOut);
}

DriveRequest CurrentDriveRequest(uint8_t flags, uint32_t length, uint8_t* buffer,
                                 uint8_t sense_length) {
  DriveRequest request{};
  request.adapter = CurrentAdapter;
  request.target = CurrentTarget;
  request.flags = flags;
  request.buffer_length = length;
  request.buffer = buffer;
  request.sense_length = sense_length;
  request.cdb_length = kVendorCdbLength;
  return request;
}

CommandRecord BeginRecord(const DriveRequest& request, uint32_t timeout_ms) {
  return BeginCommandRecord(request.adapter, request.target, request.flags, request.buffer_length,
                            request.cdb, request.cdb_length, timeout_ms);
}

int NotSent(CommandRecord* record, NotSentReason reason) {
  EndCommandRecord(record, nullptr, CommandEnd::NotSent, reason);
  return 0;
}

}  // namespace

void InstallCommandEventServices(const CommandEventServices* services) {
  g_events = services ? services : &kKernelEvents;
}

int IsRequestOutstanding(const SRB_ExecSCSICmd* block) {
  return block && FindOutstanding(block) ? 1 : 0;
}

// Runs on the calling command thread; the transport completes the request from its own.
int SendDriveCommand(SRB_ExecSCSICmd* block, const DriveRequest& request, uint32_t timeout_ms) {
  // Bookkeeping for the diagnostics only; nothing below depends on it.
  CommandRecord record = BeginRecord(request, timeout_ms);
  if (!ReclaimBlock(block, timeout_ms)) return NotSent(&record, NotSentReason::EarlierStillBusy);
  // Without an installed entry there is nobody to send to; calling through a null
  // pointer would end the program.
  const transport::SendASPI32CommandFn send = transport::SendASPI32Command;
  if (!send) return NotSent(&record, NotSentReason::NoTransport);

  platform::EventHandle event = g_events->create();
  if (!event) {
    common::SetStatusText("Create Event Fail");
    return NotSent(&record, NotSentReason::EventFailed);
  }

  std::memset(block, 0, sizeof(*block));
  block->SRB_Cmd = transport::SC_EXEC_SCSI_CMD;
  block->SRB_HaId = request.adapter;
  block->SRB_Target = request.target;
  block->SRB_Flags = request.flags;
  block->SRB_BufLen = request.buffer_length;
  block->SRB_BufPointer = request.buffer;
  block->SRB_SenseLen = request.sense_length;
  const uint8_t cdb_length = request.cdb_length <= sizeof(request.cdb)
                                 ? request.cdb_length
                                 : static_cast<uint8_t>(sizeof(request.cdb));
  block->SRB_CDBLen = cdb_length;
  std::memcpy(block->CDBByte, request.cdb, cdb_length);
  block->SRB_PostProc = event;

  platform::ClearEvent(event);
  NoteCommandStarted(record);
  if (Send(send, block, timeout_ms) == transport::SS_PENDING) {
    // A set event means the transport has written its results and let go of the block.
    // The second look catches a completion that arrives just as the wait runs out.
    if (g_events->wait(event, timeout_ms) != platform::WaitResult::Signalled &&
        g_events->wait(event, 0) != platform::WaitResult::Signalled) {
      NoteWaitRanOut(&record);
      const TimedOutEnd end = AbortTimedOutRequest(block, event, send);
      if (end != TimedOutEnd::Completed) {
        // A withdrawn request leaves the block and the event ours; a held one does not.
        if (end == TimedOutEnd::Held) {
          RememberOutstanding(block, event);
          EndCommandRecord(&record, nullptr, CommandEnd::TimedOut);
        } else {
          platform::CloseEvent(event);
          EndWithdrawn(&record, block);
        }
        return 0;
      }
    }
  }
  platform::CloseEvent(event);
  const int result = block->SRB_Status == transport::SS_COMP ? 1 : 0;
  EndCommandRecord(&record, block, result ? CommandEnd::Completed : CommandEnd::Failed);
  return result;
}

int InquireDrive(uint8_t adapter, uint8_t target) {
  DriveRequest request{};
  request.adapter = adapter;
  request.target = target;
  request.flags = kFlagsIn;
  request.buffer_length = sizeof(InquiryData);
  request.buffer = InquiryData;
  request.sense_length = kSenseLength;
  request.cdb_length = 6;
  request.cdb[0] = 0x12;
  request.cdb[4] = sizeof(InquiryData);
  return SendDriveCommand(&g_inquiry_block, request, kShortCommandTimeoutMs);
}

int InquireCurrentDrive() { return InquireDrive(CurrentAdapter, CurrentTarget); }

int WriteFirmwareChunk(uint32_t drive_address, uint32_t count, const uint8_t* data) {
  // The transport only reads the buffer of a data-out request.
  DriveRequest request =
      CurrentDriveRequest(kFlagsOut, count * 4096, const_cast<uint8_t*>(data), kSenseLength);
  request.cdb[0] = 0xCB;
  request.cdb[1] = 1;
  request.cdb[3] = static_cast<uint8_t>(drive_address >> 16);
  request.cdb[4] = static_cast<uint8_t>(drive_address >> 8);
  request.cdb[5] = static_cast<uint8_t>(drive_address);
  request.cdb[8] = static_cast<uint8_t>(count);
  return SendDriveCommand(&g_write_block, request, kShortCommandTimeoutMs);
}

int CommitFlashBlocks(uint8_t sub_code, uint32_t mask_high, uint32_t mask_low) {
  DriveRequest request = CurrentDriveRequest(kFlagsNoData, 0, nullptr, kSenseLength);
  request.cdb[0] = 0xCB;
  request.cdb[1] = sub_code;
  request.cdb[2] = static_cast<uint8_t>(mask_high >> 16);
  request.cdb[3] = static_cast<uint8_t>(mask_high >> 8);
  request.cdb[4] = static_cast<uint8_t>(mask_high);
  request.cdb[5] = static_cast<uint8_t>(mask_low >> 24);
  request.cdb[6] = static_cast<uint8_t>(mask_low >> 16);
  request.cdb[7] = static_cast<uint8_t>(mask_low >> 8);
  request.cdb[8] = static_cast<uint8_t>(mask_low);
  return SendDriveCommand(&g_commit_block, request, kCommitTimeoutMs);
}

int SetDownloadMode(uint8_t mode) {
  DriveRequest request = CurrentDriveRequest(kFlagsNoData, 0, nullptr, kSenseLength);
  request.cdb[0] = 0xCC;
  request.cdb[1] = 1;
  request.cdb[2] = mode;
  std::memcpy(&request.cdb[4], common::ModelCode, 4);
  return SendDriveCommand(&g_mode_block, request, kShortCommandTimeoutMs);
}

int SendImageChecksum(uint16_t checksum) {
  DriveRequest request = CurrentDriveRequest(kFlagsNoData, 0, nullptr, kSenseLength);
  request.cdb[0] = 0xCC;
  request.cdb[1] = 4;
  request.cdb[2] = static_cast<uint8_t>(checksum >> 8);
  request.cdb[3] = static_cast<uint8_t>(checksum);
  return SendDriveCommand(&g_checksum_block, request, kShortCommandTimeoutMs);
}

int EjectMedium() {
  DriveRequest request = CurrentDriveRequest(kFlagsNoData, 0, nullptr, kSenseLength);
  request.cdb[0] = 0x1B;
  request.cdb[4] = 2;
  return SendDriveCommand(&g_eject_block, request, kEjectTimeoutMs);
}

int GetEventStatus() {
  DriveRequest request = CurrentDriveRequest(kFlagsIn, sizeof(EventStatusData), EventStatusData, 0);
  request.cdb[0] = 0x4A;
  request.cdb[1] = 1;
  request.cdb[4] = 0x50;
  request.cdb[8] = sizeof(EventStatusData);
  return SendDriveCommand(&g_event_status_block, request, kShortCommandTimeoutMs);
}

int IsMediumPresentOrBusy() {
  if (!GetEventStatus()) return 1;
  if (EventStatusData[2] == 6) return EventStatusData[5] == 3 ? 1 : 0;
  if (EventStatusData[2] == 4) return EventStatusData[5] == 2 ? 1 : 0;
  return 0;
}

}  // namespace drive
