// The simulator's scan reads what a drive letter's device answers: the inquiry-data reply
// (a bus table whose offset points at the first unit's INQUIRY bytes), the capabilities
// record and, when the first is refused, the data of its own INQUIRY pass-through. Every one
// of those comes from a driver, and a driver may claim more bytes than it wrote. The input
// is what every letter answers:
//   byte 0      bit 0 the inquiry-data query succeeds, bit 1 the capabilities query, bit 2
//               the fallback pass-through;
//   bytes 1-2   the byte count the inquiry-data query claims to have returned;
//   bytes 3-4   the byte count the capabilities query claims;
//   bytes 5-28  the capabilities record;
//   byte 29     the fallback INQUIRY's SCSI status, and which adapter is asked afterwards;
//   the rest    the inquiry-data reply, also the fallback INQUIRY's data.
// After the scan the adapter is asked what the dispatcher reports from these answers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/devices.h"
#include "platform/storage_control.h"
#include "transport/aspi.h"
#include "transport/aspi_sim_internal.h"

namespace {

struct Answers {
  uint8_t flags = 0;
  uint32_t inquiry_claimed = 0;
  uint32_t capabilities_claimed = 0;
  const uint8_t* capabilities = nullptr;
  uint8_t scsi_status = 0;
  const uint8_t* reply = nullptr;
  size_t reply_length = 0;
};

// Every letter C to Z answers alike, so that the scan never waits on a letter that fails to
// open.
class AllLetters final : public platform::DriveLetterDevices {
 public:
  Answers answers;
  int open_handles = 0;

  platform::DeviceHandle Open(const char*) override {
    ++open_handles;
    return reinterpret_cast<platform::DeviceHandle>(&token_);
  }

  bool Control(platform::DeviceHandle, uint32_t code, void* in, uint32_t in_length, void* out,
               uint32_t out_length, uint32_t* returned) override {
    *returned = 0;
    switch (code) {
      case platform::IOCTL_SCSI_GET_INQUIRY_DATA:
        if (!(answers.flags & 1)) return false;
        std::memcpy(out, answers.reply, std::min<size_t>(answers.reply_length, out_length));
        *returned = answers.inquiry_claimed;
        return true;
      case platform::IOCTL_SCSI_GET_CAPABILITIES:
        if (!(answers.flags & 2)) return false;
        std::memcpy(out, answers.capabilities,
                    std::min<size_t>(sizeof(platform::IO_SCSI_CAPABILITIES), out_length));
        *returned = answers.capabilities_claimed;
        return true;
      case platform::IOCTL_SCSI_PASS_THROUGH_DIRECT: {
        if (!(answers.flags & 4)) return false;
        if (in != out || in_length < sizeof(platform::SCSI_PASS_THROUGH_DIRECT)) std::abort();
        auto* spt = static_cast<platform::SCSI_PASS_THROUGH_DIRECT*>(in);
        spt->ScsiStatus = answers.scsi_status;
        std::memcpy(spt->DataBuffer, answers.reply,
                    std::min<size_t>(answers.reply_length, spt->DataTransferLength));
        *returned = out_length;
        return true;
      }
      default: return false;
    }
  }

  void Close(platform::DeviceHandle) override { --open_handles; }

 private:
  int token_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 30) return 0;
  static AllLetters* const letters = new AllLetters;
  platform::InstallDriveLetterDevices(letters);
  // The reply is copied into a buffer of exactly its length, so that reading past what
  // the device delivered is an AddressSanitizer report.
  uint8_t capabilities[sizeof(platform::IO_SCSI_CAPABILITIES)];
  std::memcpy(capabilities, data + 5, sizeof capabilities);
  const size_t reply_length = size - 30;
  uint8_t* reply = new uint8_t[reply_length == 0 ? 1 : reply_length];
  std::memcpy(reply, data + 30, reply_length);

  letters->answers = Answers{data[0],
                             static_cast<uint32_t>(data[1] | data[2] << 8),
                             static_cast<uint32_t>(data[3] | data[4] << 8),
                             capabilities,
                             data[29],
                             reply,
                             reply_length};

  // A fresh instance without a worker: the scan and the non-queued commands need none.
  auto* sim = new transport::AspiSim();
  sim->ready = 0;
  sim->adapterCount = 0;
  sim->adapterHead = sim->adapterTail = nullptr;
  std::fill(std::begin(sim->adapterTable), std::end(sim->adapterTable), nullptr);
  sim->queueCount = 0;
  sim->queueHead = sim->queueTail = nullptr;
  sim->workerThread = nullptr;
  sim->timeoutSeconds.store(transport::kDefaultTimeoutSeconds);
  sim->ScanAdapters();

  if ((sim->adapterCount != 0 && sim->adapterCount != transport::kMaxSimAdapters) ||
      (sim->adapterCount != 0) != (sim->ready == 1)) {
    std::abort();
  }
  if (sim->ready) {
    transport::SRB_HAInquiry inquiry = {};
    inquiry.SRB_Cmd = transport::SC_HA_INQUIRY;
    inquiry.SRB_HaId = static_cast<uint8_t>(data[29] % transport::kMaxSimAdapters);
    if (sim->DispatchRequest(&inquiry) != 1 || inquiry.SRB_Status != transport::SS_COMP) {
      std::abort();
    }
    uint32_t reported;
    std::memcpy(&reported, inquiry.HA_Unique + 4, 4);
    if (reported > transport::kMaxReportedTransfer) std::abort();
    if (inquiry.HA_Identifier[sizeof inquiry.HA_Identifier - 1] != 0) std::abort();

    transport::SRB_GDEVBlock type = {};
    type.SRB_Cmd = transport::SC_GET_DEV_TYPE;
    type.SRB_HaId = inquiry.SRB_HaId;
    if (sim->DispatchRequest(&type) != transport::SS_COMP || type.SRB_DeviceType > 0x0F) {
      std::abort();
    }
  }
  sim->ClearAdapters();
  if (letters->open_handles != 0) std::abort();  // every handle is closed by its owner
  delete sim;
  delete[] reply;
  return 0;
}
