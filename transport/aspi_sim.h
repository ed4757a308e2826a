// The SPTI simulator of the request interface: every drive letter that answers SCSI
// queries becomes a host adapter; requests run as pass-through requests on a worker.
#pragma once

#include <cstdint>

namespace transport {

class AspiSim;
struct SRB_ExecSCSICmd;

// Creates the one instance (never destroyed): starts its worker and scans the letters.
// Preparation thread. Null only when the instance itself cannot be allocated.
AspiSim* CreateAspiSim();
// The entries InitTransport installs on the NT family. Caller's thread.
uint32_t SimSendASPI32Command(void* request_block);
uint32_t SimGetASPI32SupportInfo();
// SimSendASPI32Command for a caller that says how long it waits for the request to end,
// as the command layer does. Where the system must be given a bound for a pass-through
// (platform::PassThroughTimeOutSeconds) the request gets that wait and a margin;
// elsewhere it is the same request.
uint32_t SimSendWithCallerWait(void* request_block, uint32_t wait_ms);

// What the simulator's last successful abort of `block`'s request did with it.
enum class SimWithdrawal : uint8_t {
  Unknown,       // the last abort was not of this block, or there is no simulator
  WhileRunning,  // the request had gone to its device, which had not answered
  DriveWasBusy,  // it was still waiting: the drive had not let go of an earlier request
  NeverTakenUp,  // it was still waiting, with nothing ahead of it (no worker ran it)
};
// Caller's thread, right after the abort: the answer is that of the latest abort.
SimWithdrawal SimLastWithdrawal(const SRB_ExecSCSICmd* block);
// The drive letter ('C' to 'Z') a host adapter of the simulator stands for; '\0' when the
// simulator is not running or has no such adapter. Any thread, once the scan is done.
char SimAdapterLetter(uint8_t adapter);

}  // namespace transport
