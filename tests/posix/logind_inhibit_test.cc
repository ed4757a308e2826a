// The flash's inhibitor as logind receives it, in a whole run of the program: a stand-in for
// logind answers on a private peer-to-peer connection (nothing is asked of the real one),
// hands out one end of a pipe as the inhibitor and watches the other. The drive letters
// look at that pipe whenever a vendor command passes, so the test sees the inhibitor's
// state at each of them, and at the restart request.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/program_entry.h"
#include "common/controls.h"
#include "emulator/machine.h"
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/flash_safety.h"
#include "platform/posix/flash_safety_posix.h"
#include "platform/posix/logind_posix.h"
#include "platform/storage_control.h"
#include "platform/system.h"
#include "tests/support/fake_system_services.h"
#include "tests/support/program_fixture.h"
#include "tests/support/scripted_dialog_host.h"

namespace {

using test_support::ScriptedDialogHost;

// What the stand-in saw, and the read end of the inhibitor it handed out. Shared by the
// server thread, the simulator's worker (through the drive letters) and the test.
struct FakeLogind {
  std::mutex lock;
  std::vector<std::string> events;
  int inhibitor_read_end = -1;

  // "held" while the inhibitor's write end is open somewhere, "released" once every copy
  // is closed, "none" before one was handed out.
  std::string InhibitorState() {
    std::lock_guard<std::mutex> guard(lock);
    if (inhibitor_read_end < 0) return "none";
    pollfd p{inhibitor_read_end, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) ? "released" : "held";
  }
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(event);
  }
};

int OnInhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* logind = static_cast<FakeLogind*>(userdata);
  const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
  if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
  {
    std::lock_guard<std::mutex> guard(logind->lock);
    logind->events.push_back(std::string("Inhibit(") + what + ", " + who + ", " + why + ", " +
                             mode + ")");
    logind->inhibitor_read_end = fds[0];
  }
  // The reply carries a duplicate; the stand-in keeps only the end that watches.
  const int r = sd_bus_reply_method_return(m, "h", fds[1]);
  close(fds[1]);
  return r;
}

int OnReboot(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* logind = static_cast<FakeLogind*>(userdata);
  logind->Add("Reboot, inhibitor " + logind->InhibitorState());
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Reboot", "b", "", OnReboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The emulated letters, with the inhibitor's state noted at every vendor command.
class WatchedLetters final : public platform::DriveLetterDevices {
 public:
  WatchedLetters(platform::DriveLetterDevices& inner, FakeLogind& logind)
      : inner_(inner), logind_(logind) {}
  platform::DeviceHandle Open(const char* name) override { return inner_.Open(name); }
  void Close(platform::DeviceHandle device) override { inner_.Close(device); }
  bool Control(platform::DeviceHandle device, uint32_t code, void* in, uint32_t in_length,
               void* out, uint32_t out_length, uint32_t* returned) override {
    if (code == platform::IOCTL_SCSI_PASS_THROUGH_DIRECT && in &&
        in_length >= sizeof(platform::SCSI_PASS_THROUGH_DIRECT)) {
      const auto* block = static_cast<const platform::SCSI_PASS_THROUGH_DIRECT*>(in);
      if (block->Cdb[0] == 0xCB || block->Cdb[0] == 0xCC) {
        logind_.Add("vendor command, inhibitor " + logind_.InhibitorState());
      }
    }
    return inner_.Control(device, code, in, in_length, out, out_length, returned);
  }

 private:
  platform::DriveLetterDevices& inner_;
  FakeLogind& logind_;
};

// Everything the run touches; never destroyed, since worker threads may still be on their
// way out when the dialog has ended.
struct World {
  FakeLogind logind;
  sd_bus* server = nullptr;
  sd_bus* client = nullptr;
  std::thread server_thread;
  std::atomic<bool> stop{false};
  ScriptedDialogHost host;
  std::unique_ptr<emulator::EmulatedMachine> machine;
  std::unique_ptr<WatchedLetters> letters;
  std::unique_ptr<test_support::FakeSystemServices> system;
  std::unique_ptr<platform::FlashSafety> safety;
  std::string program_path;
};

void Connect(World& w) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  sd_id128_t id;
  ASSERT_GE(sd_id128_randomize(&id), 0);
  ASSERT_GE(sd_bus_new(&w.server), 0);
  ASSERT_GE(sd_bus_set_fd(w.server, fds[0], fds[0]), 0);
  ASSERT_GE(sd_bus_set_server(w.server, 1, id), 0);
  ASSERT_GE(sd_bus_set_anonymous(w.server, 1), 0);
  ASSERT_GE(sd_bus_negotiate_fds(w.server, 1), 0);
  ASSERT_GE(sd_bus_add_object_vtable(w.server, nullptr, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", kManagerVtable, &w.logind),
            0);
  ASSERT_GE(sd_bus_start(w.server), 0);
  ASSERT_GE(sd_bus_new(&w.client), 0);
  ASSERT_GE(sd_bus_set_fd(w.client, fds[1], fds[1]), 0);
  ASSERT_GE(sd_bus_set_anonymous(w.client, 1), 0);
  ASSERT_GE(sd_bus_negotiate_fds(w.client, 1), 0);
  ASSERT_GE(sd_bus_start(w.client), 0);
  // Served until the test stops it; every wait is bounded, and so is the number of turns.
  w.server_thread = std::thread([&w] {
    for (int turns = 0; turns < 2000 && !w.stop; ++turns) {
      if (sd_bus_process(w.server, nullptr) > 0) continue;
      sd_bus_wait(w.server, 50 * 1000);
    }
  });
}

bool Ready(ScriptedDialogHost& h) {
  return h.Control(common::IDC_FLASH).visible && h.Control(common::IDC_FLASH).enabled &&
         h.Control(platform::IDCANCEL).enabled;
}

bool FlashEnded(ScriptedDialogHost& h) {
  return !h.Control(platform::IDCANCEL).visible && h.Control(platform::IDCANCEL).enabled;
}

TEST(LogindInhibitRunTest, InhibitorSpansEveryVendorCommandAndEndsBeforeTheReboot) {
  World& w = *new World;
  Connect(w);
  w.machine = emulator::EmulatedMachine::FromText("E=drive:rev=1.02");
  ASSERT_TRUE(w.machine);
  w.letters = std::make_unique<WatchedLetters>(*w.machine, w.logind);
  // The restart is asked of the stand-in as the real services ask logind.
  w.system = std::make_unique<test_support::FakeSystemServices>();
  sd_bus* client = w.client;
  w.system->on_restart = [client] { platform::LogindReboot(client); };
  platform::PosixFlashSafetyConfig config;
  config.power_supply_root = "/nonexistent";
  config.take_inhibitor = [client] {
    return platform::LogindInhibit(client, platform::kFlashInhibitWhat, platform::kFlashInhibitWho,
                                   platform::kFlashInhibitWhy, "block");
  };
  w.safety = platform::NewPosixFlashSafety(config);
  platform::InstallDriveLetterDevices(w.letters.get());
  platform::InstallSystemServices(w.system.get());
  platform::InstallFlashSafety(w.safety.get());
  platform::InstallDialogHost(&w.host);
  w.host.When(Ready, [](ScriptedDialogHost& h) { h.Click(common::IDC_FLASH); });
  w.host.When(FlashEnded, [](ScriptedDialogHost& h) { h.PressClose(); });
  w.program_path =
      test_support::WriteProgramFile(test_support::MakeFirmwareImage('1', '0', '5'), "??");
  test_support::SetProgramCommandLine(w.program_path, "");

  EXPECT_EQ(app::RunProgram(), 0);
  w.stop = true;
  w.server_thread.join();
  std::error_code ignored;
  std::filesystem::remove(w.program_path, ignored);

  std::vector<std::string> events;
  {
    std::lock_guard<std::mutex> guard(w.logind.lock);
    events = w.logind.events;
  }
  // Inhibit, then the whole sequence under it, then the reboot with the inhibitor gone.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            "Inhibit(shutdown:sleep:idle:handle-power-key:handle-suspend-key:"
            "handle-hibernate-key:handle-lid-switch, odflash, " +
                std::string(platform::kFlashInhibitWhy) + ", block)");
  EXPECT_EQ(events.back(), "Reboot, inhibitor released");
  const std::vector<std::string> middle(events.begin() + 1, events.end() - 1);
  // Enter, inquiry not counted, 56 writes, checksum, 29 + 28 commits, leave.
  EXPECT_EQ(middle,
            std::vector<std::string>(1 + 56 + 1 + 29 + 28 + 1, "vendor command, inhibitor held"));
  EXPECT_EQ(w.logind.InhibitorState(), "released");
}

}  // namespace
