// Calls to systemd-logind over sd-bus. Main thread (the restart offer); every call is
// bounded by kLogindCallTimeoutUs.
#include "platform/posix/logind_posix.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>

#include <cstring>

namespace platform {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// Sends one method call to the manager and hands back its reply (null on any failure).
sd_bus_message* CallManager(sd_bus* bus, const char* method, bool with_flag, int flag) {
  // The System... wrappers pass on a null bus when the connection failed; it ends here as an
  // ordinary failure.
  if (!bus) return nullptr;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, kService, kPath, kManager, method) < 0) {
    return nullptr;
  }
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // "Reboot" takes one boolean and "CanReboot" none, so the argument is appended only on request;
  // if that fails, nothing is sent.
  if (!with_flag || sd_bus_message_append(call, "b", flag) >= 0) {
    if (sd_bus_call(bus, call, kLogindCallTimeoutUs, &error, &reply) < 0) reply = nullptr;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(call);
  // The caller owns this reference and must unref it.
  return reply;
}

sd_bus* OpenSystemBus() {
  sd_bus* bus = nullptr;
  // The connection is a new one, not the thread's shared default, so closing it afterwards
  // disturbs no other user of the bus.
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  return bus;
}

}  // namespace

bool LogindCanReboot(sd_bus* bus) {
  sd_bus_message* reply = CallManager(bus, "CanReboot", false, 0);
  if (!reply) return false;
  const char* answer = nullptr;
  // `answer` points into the reply, so it is compared before the reply is released. Any answer but
  // "yes", such as "challenge" (a password would be needed), counts as no.
  const bool yes =
      sd_bus_message_read(reply, "s", &answer) >= 0 && answer && std::strcmp(answer, "yes") == 0;
  sd_bus_message_unref(reply);
  return yes;
}

bool LogindReboot(sd_bus* bus) {
  sd_bus_message* reply = CallManager(bus, "Reboot", true, 0);
  // The reply carries no value to read; that one came at all means the request was accepted.
  if (!reply) return false;
  sd_bus_message_unref(reply);
  return true;
}

bool SystemLogindCanReboot() {
  sd_bus* bus = OpenSystemBus();
  const bool yes = LogindCanReboot(bus);
  if (bus) sd_bus_flush_close_unref(bus);
  return yes;
}

bool SystemLogindReboot() {
  sd_bus* bus = OpenSystemBus();
  const bool accepted = LogindReboot(bus);
  if (bus) sd_bus_flush_close_unref(bus);
  return accepted;
}

int LogindInhibit(sd_bus* bus, const char* what, const char* who, const char* why,
                  const char* mode) {
  // Builds its own call because CallManager can append no more than one boolean, and this method
  // takes four strings.
  if (!bus) return -1;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, kService, kPath, kManager, "Inhibit") < 0) {
    return -1;
  }
  int held = -1;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (sd_bus_message_append(call, "ssss", what, who, why, mode) >= 0 &&
      sd_bus_call(bus, call, kLogindCallTimeoutUs, &error, &reply) >= 0) {
    int fd = -1;
    // The reply owns its descriptor; ours must outlive it.
    if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
      // The copy gets the lowest free number from 3 up, clear of the standard streams, and closes
      // on exec so that a child program cannot keep the inhibitor alive. If copying fails, -1 is
      // returned as for a refusal.
      held = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    // Closes the reply's descriptor; the inhibitor stays because the copy still refers to the same
    // open file.
    sd_bus_message_unref(reply);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(call);
  return held;
}

int SystemLogindInhibitFlash() {
  sd_bus* bus = OpenSystemBus();
  const int fd = LogindInhibit(bus, kFlashInhibitWhat, kFlashInhibitWho, kFlashInhibitWhy, "block");
  if (bus) sd_bus_flush_close_unref(bus);
  return fd;
}

}  // namespace platform
