// The second program of the QEMU test: the system's own code from the transport up, over
// the SG_IO drive letters of a real kernel, as the Linux program runs it (less the dialog).
// The simulator turns the guest's two drives into host adapters; the scan must list the
// target drive alone; the selection, the event status and the eject must work through the
// drive commands, and the vendor commands, which the stock drive refuses, must come back
// as failed commands. Prints one line per check and "ODFLASH-STACK: PASS" at the end.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/privileges.h"
#include "common/platform_id.h"
#include "drive/commands.h"
#include "drive/discovery.h"
#include "drive/identity.h"
#include "firmware/container.h"
#include "transport/aspi.h"
#include "transport/aspi_sim.h"
#include "transport/transport_selection.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

}  // namespace

int main() {
  drive::InitRevisionPattern();
  std::memcpy(common::Image.UpdateVersion, "1.05", 5);
  Check(common::GetPlatformId() == 2 && app::IsUserAdmin() == 1,
        "NT role, and root has the rights a flash needs");

  // The transport as the Linux program starts it: the platform id selects the simulator.
  Check(transport::InitTransport() == 1, "the transport starts");
  std::printf("     %d host adapters\n", static_cast<int>(transport::AdapterCount));
  Check(transport::AdapterCount == 2 &&
            transport::SendASPI32Command == &transport::SimSendASPI32Command,
        "the simulator serves both drives as host adapters");

  drive::ScanDrives();
  Check(drive::DriveCount == 1, "the scan lists the target drive alone");
  const drive::DriveEntry& entry = drive::DriveList[0];
  Check(entry.adapter == 0 && entry.target == 0 && std::string(entry.vendor) == "ZANTHOR " &&
            std::string(entry.product) == "DVD-RW ZD-8800  ",
        "entry 0 is the ZD-8800 on host adapter 0");
  const int selected = drive::SelectListEntry(0);
  Check(selected == 1 && std::string(drive::CurrentRevision) == "1.02",
        "selected, current revision '" + std::string(drive::CurrentRevision) + "'");
  Check(drive::CompareFirmwareVersion(drive::CurrentRevision, common::Image.UpdateVersion) ==
            drive::CompareAccept,
        "the image 1.05 may be written to it");

  Check(drive::IsMediumPresentOrBusy() == 1, "a medium is in the drive");
  Check(drive::EjectMedium() == 1, "EjectMedium");
  Check(drive::IsMediumPresentOrBusy() == 0, "after the eject the tray is open");

  static uint8_t chunk[32768];
  Check(drive::SetDownloadMode(1) == 0, "entering the download mode is a failed command");
  Check(drive::WriteFirmwareChunk(0x30000, 8, chunk) == 0, "a write is a failed command");
  Check(drive::SendImageChecksum(0x1234) == 0, "the checksum is a failed command");
  Check(drive::SetDownloadMode(0) == 0, "leaving the download mode is a failed command");

  drive::RefreshCurrentRevision();
  Check(std::string(drive::CurrentRevision) == "1.02", "the drive still answers INQUIRY");

  std::printf("ODFLASH-STACK: %s\n", failures == 0 ? "PASS" : "FAIL");
  return failures == 0 ? 0 : 1;
}
