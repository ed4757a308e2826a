// The restart of the Linux program: systemd-logind is asked over D-Bus, as a desktop's own
// restart would ask it, so that sessions and services are shut down in order. The machine is
// never rebooted by the process itself.
#pragma once

#include <cstdint>

struct sd_bus;

namespace platform {

constexpr uint64_t kLogindCallTimeoutUs = 10u * 1000u * 1000u;

// Whether logind would restart the machine for this user without asking for a password
// (CanReboot answers "yes"). False when the bus or logind does not answer.
bool LogindCanReboot(sd_bus* bus);

// Asks logind for a plain reboot (Manager.Reboot with interactive false: no password
// dialog). True when logind accepted the request.
bool LogindReboot(sd_bus* bus);

// The same over the system bus; each call connects and disconnects again.
bool SystemLogindCanReboot();
bool SystemLogindReboot();

}  // namespace platform
