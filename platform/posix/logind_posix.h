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

// What a flash holds off: every way logind knows to put the machine to sleep or switch it
// off, the keys and the lid among them.
constexpr const char* kFlashInhibitWhat =
    "shutdown:sleep:idle:handle-power-key:handle-suspend-key:handle-hibernate-key:"
    "handle-lid-switch";
constexpr const char* kFlashInhibitWho = "odflash";
constexpr const char* kFlashInhibitWhy =
    "Drive firmware is being written; the drive must not lose power.";

// Manager.Inhibit(what, who, why, mode): the descriptor that holds the inhibitor until it
// is closed (owned by the caller), or -1 when the bus or logind refused.
int LogindInhibit(sd_bus* bus, const char* what, const char* who, const char* why,
                  const char* mode);
// The flash's inhibitor (mode "block") over the system bus. The inhibitor lives with the
// descriptor, not with the connection, which is closed again at once.
int SystemLogindInhibitFlash();

}  // namespace platform
