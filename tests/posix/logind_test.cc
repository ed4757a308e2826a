// The restart request as logind receives it. A stand-in for logind answers on a private
// peer-to-peer connection, so that nothing is ever asked of the real one and the machine is
// never restarted.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/logind_posix.h"

namespace {

// Records what it is asked; CanReboot answers `can_reboot`, Reboot fails when `refuse`.
// The test thread and the server thread share it under `lock`.
struct FakeLogind {
  std::mutex lock;
  std::string can_reboot = "yes";
  bool refuse = false;
  std::vector<std::string> calls;
};

int OnReboot(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto* logind = static_cast<FakeLogind*>(userdata);
  int interactive = -1;
  if (sd_bus_message_read(m, "b", &interactive) < 0) return -EINVAL;
  std::lock_guard<std::mutex> guard(logind->lock);
  logind->calls.push_back(std::string("Reboot(") + (interactive ? "true" : "false") + ")");
  if (logind->refuse) {
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "refused");
  }
  return sd_bus_reply_method_return(m, "");
}

int OnCanReboot(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* logind = static_cast<FakeLogind*>(userdata);
  std::lock_guard<std::mutex> guard(logind->lock);
  logind->calls.push_back("CanReboot");
  return sd_bus_reply_method_return(m, "s", logind->can_reboot.c_str());
}

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Reboot", "b", "", OnReboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CanReboot", "", "s", OnCanReboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// A client connection whose other end is the fake, served on a thread of its own until the
// fixture ends (every wait there is bounded).
class LogindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    sd_id128_t id;
    ASSERT_GE(sd_id128_randomize(&id), 0);
    ASSERT_GE(sd_bus_new(&server_), 0);
    ASSERT_GE(sd_bus_set_fd(server_, fds[0], fds[0]), 0);
    ASSERT_GE(sd_bus_set_server(server_, 1, id), 0);
    ASSERT_GE(sd_bus_set_anonymous(server_, 1), 0);
    ASSERT_GE(sd_bus_add_object_vtable(server_, nullptr, "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", kManagerVtable, &logind_),
              0);
    ASSERT_GE(sd_bus_start(server_), 0);
    ASSERT_GE(sd_bus_new(&client_), 0);
    ASSERT_GE(sd_bus_set_fd(client_, fds[1], fds[1]), 0);
    ASSERT_GE(sd_bus_set_anonymous(client_, 1), 0);
    ASSERT_GE(sd_bus_start(client_), 0);
  }

  void Serve() {
    server_thread_ = std::thread([this] {
      for (int turns = 0; turns < 200 && !stop_; ++turns) {
        if (sd_bus_process(server_, nullptr) > 0) continue;
        sd_bus_wait(server_, 50 * 1000);
      }
    });
  }

  void TearDown() override {
    stop_ = true;
    if (server_thread_.joinable()) server_thread_.join();
    if (client_) sd_bus_flush_close_unref(client_);
    if (server_) sd_bus_flush_close_unref(server_);
  }

  FakeLogind logind_;
  sd_bus* server_ = nullptr;
  sd_bus* client_ = nullptr;
  std::thread server_thread_;
  std::atomic<bool> stop_{false};
};

TEST_F(LogindTest, RestartIsAPlainNonInteractiveReboot) {
  Serve();
  EXPECT_TRUE(platform::LogindReboot(client_));
  {
    std::lock_guard<std::mutex> guard(logind_.lock);
    logind_.refuse = true;
  }
  EXPECT_FALSE(platform::LogindReboot(client_));
  stop_ = true;
  server_thread_.join();
  EXPECT_EQ(logind_.calls, (std::vector<std::string>{"Reboot(false)", "Reboot(false)"}));
}

TEST_F(LogindTest, TheRightIsHeldOnlyWhenLogindWouldRebootWithoutAsking) {
  Serve();
  for (const char* answer : {"yes", "challenge", "no", "na"}) {
    {
      std::lock_guard<std::mutex> guard(logind_.lock);
      logind_.can_reboot = answer;
    }
    EXPECT_EQ(platform::LogindCanReboot(client_), std::string(answer) == "yes") << answer;
  }
}

TEST(LogindWithoutBusTest, NoBusMeansNoRightAndNoRestart) {
  EXPECT_FALSE(platform::LogindCanReboot(nullptr));
  EXPECT_FALSE(platform::LogindReboot(nullptr));
}

}  // namespace
