// The SPTI simulator of the request interface: every drive letter that answers SCSI
// queries becomes a host adapter; requests run as pass-through requests on a worker.
#pragma once

#include <cstdint>

namespace transport {

class AspiSim;

// Creates the one instance (never destroyed): starts its worker and scans the letters.
// Preparation thread. Null only when the instance itself cannot be allocated.
AspiSim* CreateAspiSim();
// The entries InitTransport installs on the NT family. Caller's thread.
uint32_t SimSendASPI32Command(void* request_block);
uint32_t SimGetASPI32SupportInfo();
// The drive letter ('C' to 'Z') a host adapter of the simulator stands for; '\0' when the
// simulator is not running or has no such adapter. Any thread, once the scan is done.
char SimAdapterLetter(uint8_t adapter);

}  // namespace transport
