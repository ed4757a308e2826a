// The choice of the request interface's back end, once per run: the ASPI library on
// Windows 9x, the SPTI simulator on the NT family, nothing elsewhere.
#include "transport/transport_selection.h"

#include <cstdint>

#include "common/dialog_outputs.h"
#include "common/platform_id.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "platform/system.h"
#include "transport/aspi.h"
#include "transport/aspi_sim.h"

namespace transport {
namespace {

// Written on the preparation thread by InitTransport and freed on the dialog's thread by
// CloseTransport; the dialog keeps Cancel disabled while preparation runs.
platform::LibraryHandle g_aspi_library = nullptr;
// Lives to the end of the process with its worker and open drive letters.
AspiSim* g_simulator = nullptr;

uint8_t StatusOf(uint32_t supportInfo) { return static_cast<uint8_t>(supportInfo >> 8); }
int32_t AdaptersOf(uint32_t supportInfo) { return static_cast<int32_t>(supportInfo & 0xFF); }

}  // namespace

// Preparation thread, once, before any request.
int InitTransport() {
  const int platformId = common::GetPlatformId();
  if (platformId == platform::VER_PLATFORM_WIN32_WINDOWS) {
    LoadAspiLibrary();
    const uint32_t info = GetASPI32SupportInfo();
    AdapterCount = AdaptersOf(info);
    // Whatever the library reports, its entries stay installed.
    switch (StatusOf(info)) {
      case SS_COMP: common::SetStatusText("ASPI32 Ready"); return 1;
      case SS_PENDING: common::SetStatusText("ASPI32 Executing"); return 0;
      default: common::SetStatusText("ASPI32 ERROR"); return 0;
    }
  }
  if (platformId == platform::VER_PLATFORM_WIN32_NT) {
    g_simulator = CreateAspiSim();
    const uint32_t info = SimGetASPI32SupportInfo();
    if (!g_simulator || StatusOf(info) != SS_COMP) {
      // The simulator and its worker stay alive; the entries stay unset, so the drive
      // scan finds no adapter.
      common::SetStatusText("SPTI ERROR");
      return 0;
    }
    GetASPI32SupportInfo = SimGetASPI32SupportInfo;
    SendASPI32Command = SimSendASPI32Command;
    AdapterCount = AdaptersOf(info);
    common::SetStatusText("SPTI Ready");
    return 1;
  }
  // No back end: the drive scan finds no adapter and sends nothing.
  return 1;
}

// Dialog's thread, when the dialog is cancelled. The simulator is never released.
void CloseTransport() {
  if (common::GetPlatformId() != platform::VER_PLATFORM_WIN32_WINDOWS) return;
  if (g_aspi_library) {
    platform::Libraries().Free(g_aspi_library);
    g_aspi_library = nullptr;
  }
}

void LoadAspiLibrary() {
  platform::LibraryLoader& libraries = platform::Libraries();
  g_aspi_library = libraries.Load("wnaspi32.dll");
  if (!g_aspi_library) FatalAspiError("wnaspi32.dll not found");
  void* info = libraries.Resolve(g_aspi_library, "GetASPI32SupportInfo");
  if (!info) FatalAspiError("GetASPI32SupportInfo not found");
  GetASPI32SupportInfo = reinterpret_cast<GetASPI32SupportInfoFn>(info);
  void* send = libraries.Resolve(g_aspi_library, "SendASPI32Command");
  if (!send) FatalAspiError("SendASPI32Command not found");
  SendASPI32Command = reinterpret_cast<SendASPI32CommandFn>(send);
}

// Preparation thread, while the main dialog is open: the box is system-modal and has no
// owner, and the process ends as soon as it is closed.
void FatalAspiError(const char* text) {
  platform::Dialog().Beep(platform::MB_OK);
  platform::Dialog().ShowMessageBox(text, "ASPI32 error",
                                    platform::MB_SYSTEMMODAL | platform::MB_ICONERROR);
  platform::ExitProcessAfterFatalError();
}

}  // namespace transport
