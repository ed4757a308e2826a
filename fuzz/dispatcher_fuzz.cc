// The simulator's send entry fed arbitrary request blocks: any command code, host adapter,
// target, flags, lengths and command bytes, against a machine of emulated drive letters.
// What the caller's contract promises is kept: the data pointer is a buffer of exactly the
// stated length, the sense area has room for what SRB_SenseLen asks (at most 32 bytes are
// ever used), and the notification field holds a real event or post routine. Everything
// else is the input's. A request that is accepted must be completed and notified within
// 10 seconds unless it was aborted; a hang, a crash or a sanitizer report is a finding.
//
// The input is a series of 32-byte records, one request each:
//   0 SRB_Cmd   1 SRB_HaId   2 SRB_Flags   3 SRB_Target   4 SRB_Lun   5 SRB_SenseLen
//   6 SRB_CDBLen   7 bit 0: wait for this request before sending the next; bits 4-7:
//   which earlier request an SC_ABORT_SRB names (15: one never sent)
//   8-10 SRB_BufLen (modulo 128 KiB + 1)   11-14 SRB_Timeout   15-30 the command bytes
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "emulator/machine.h"
#include "platform/devices.h"
#include "platform/kernel.h"
#include "transport/aspi.h"
#include "transport/aspi_sim.h"

namespace {

using namespace transport;

constexpr size_t kRecord = 32;
constexpr size_t kMaxRecords = 16;
constexpr uint32_t kCompletionWaitMs = 10000;
// The sense area with room for the 32 bytes the simulator may clear and copy.
constexpr size_t kBlockBytes = offsetof(SRB_ExecSCSICmd, SenseArea) + 32;

struct Slot {
  alignas(8) uint8_t block[kBlockBytes];  // first, so that the block's address is the slot's
  std::unique_ptr<uint8_t[]> data;
  platform::EventHandle done = nullptr;
  std::atomic<int> posts{0};
  bool pending = false;
  bool aborted = false;
};

void RecordPost(SRB_ExecSCSICmd* block) {
  Slot* slot = reinterpret_cast<Slot*>(block);
  slot->posts.fetch_add(1);
  platform::SignalEvent(slot->done);
}

void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  // Two target drives, a disk, a drive seen only through the fallback INQUIRY with a small
  // transfer limit, and a drive whose pass-throughs fail now and then.
  static std::unique_ptr<emulator::EmulatedMachine> machine = emulator::EmulatedMachine::FromText(
      "C=drive D=disk E=drive:noinquirydata,maxxfer=0x8000 F=drive:ptfail=2@5 G=other");
  if (!machine) std::abort();
  platform::InstallDriveLetterDevices(machine.get());
  if (!CreateAspiSim()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  const size_t count = std::min(size / kRecord, kMaxRecords);
  std::vector<std::unique_ptr<Slot>> slots;
  Slot never_sent;

  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = data + i * kRecord;
    slots.push_back(std::make_unique<Slot>());
    Slot& slot = *slots.back();
    slot.done = platform::NewAutoResetEvent();
    std::memset(slot.block, 0, sizeof slot.block);
    auto* header = reinterpret_cast<SRB_Header*>(slot.block);
    header->SRB_Cmd = r[0];
    header->SRB_HaId = r[1];
    header->SRB_Flags = r[2];
    const uint32_t length = (r[8] | r[9] << 8 | r[10] << 16) % (128 * 1024 + 1);
    uint32_t timeout;
    std::memcpy(&timeout, r + 11, 4);

    switch (r[0]) {
      case SC_EXEC_SCSI_CMD: {
        auto* block = reinterpret_cast<SRB_ExecSCSICmd*>(slot.block);
        block->SRB_Target = r[3];
        block->SRB_Lun = r[4];
        block->SRB_SenseLen = r[5];
        block->SRB_CDBLen = r[6];
        block->SRB_BufLen = length;
        slot.data.reset(new uint8_t[length == 0 ? 1 : length]);
        std::memset(slot.data.get(), 0xA5, length == 0 ? 1 : length);
        block->SRB_BufPointer = slot.data.get();
        block->SRB_PostProc = (r[2] & SRB_POSTING) ? reinterpret_cast<void*>(&RecordPost)
                                                   : static_cast<void*>(slot.done);
        std::memcpy(block->CDBByte, r + 15, kCdbLength);
        break;
      }
      case SC_ABORT_SRB: {
        auto* block = reinterpret_cast<SRB_Abort*>(slot.block);
        const size_t target = r[7] >> 4;
        block->SRB_ToAbort = reinterpret_cast<SRB_ExecSCSICmd*>(
            target < slots.size() - 1 ? slots[target]->block : never_sent.block);
        break;
      }
      case SC_GETSET_TIMEOUTS:
        reinterpret_cast<SRB_GetSetTimeouts*>(slot.block)->SRB_Timeout = timeout;
        break;
      default:
        // The other layouts keep target and unit in the same places.
        slot.block[8] = r[3];
        slot.block[9] = r[4];
        break;
    }

    const uint32_t result = SimSendASPI32Command(slot.block);
    // A request with exactly one notification that was answered SS_PENDING is accepted, and
    // from then on its block is the worker's until the notification: its SRB_Status is not
    // ours to read, the worker may be writing the outcome already. With no notification
    // or both, the refusal is written before the call returns (and the call answers 0).
    const uint8_t notify = r[2] & (SRB_POSTING | SRB_EVENT_NOTIFY);
    const bool one_notification = notify == SRB_POSTING || notify == SRB_EVENT_NOTIFY;
    if (r[0] == SC_EXEC_SCSI_CMD && result == SS_PENDING && !one_notification &&
        header->SRB_Status != SS_INVALID_SRB) {
      std::abort();
    }
    if (r[0] == SC_EXEC_SCSI_CMD && result == SS_PENDING && one_notification) {
      slot.pending = true;
    }
    if (r[0] == SC_ABORT_SRB && header->SRB_Status == SS_COMP) {
      Slot* target = reinterpret_cast<Slot*>(reinterpret_cast<SRB_Abort*>(slot.block)->SRB_ToAbort);
      if (target == &never_sent) std::abort();  // nothing queued can belong to that block
      target->aborted = true;
    }
    if ((r[7] & 1) && slot.pending) {
      if (platform::WaitForEvent(slot.done, kCompletionWaitMs) != platform::WaitResult::Signalled) {
        std::fprintf(stderr, "request %zu was never completed\n", i);
        std::abort();
      }
      slot.pending = false;
    }
  }

  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& slot = *slots[i];
    if (slot.pending && !slot.aborted &&
        platform::WaitForEvent(slot.done, kCompletionWaitMs) != platform::WaitResult::Signalled) {
      std::fprintf(stderr, "request %zu was never completed\n", i);
      std::abort();
    }
    if (slot.posts.load() > 1) std::abort();
  }
  // An aborted request's block is never written again, and a completed one was written
  // before its notification: every buffer may go now.
  for (auto& slot : slots) platform::CloseEvent(slot->done);
  return 0;
}
