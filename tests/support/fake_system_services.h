// The system services as a test sets them: platform id, default language, the rights test's
// and the privilege adjustment's answers. Every call is recorded in order; the worker
// threads of a whole run call it, so it is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system.h"

namespace test_support {

class FakeSystemServices final : public platform::SystemServices {
 public:
  FakeSystemServices() = default;
  explicit FakeSystemServices(int id) : platform_id(id) {}
  ~FakeSystemServices() override;
  FakeSystemServices(const FakeSystemServices&) = delete;
  FakeSystemServices& operator=(const FakeSystemServices&) = delete;

  // Set before the code under test runs (or between its calls on the same thread).
  int platform_id = platform::VER_PLATFORM_WIN32_NT;
  uint16_t language = platform::kLangEnglishUs;
  bool administrator = true;
  bool privilege_answer = true;  // what AdjustShutdownPrivilege reports
  // Called by RequestRestart before it is recorded, on the caller's thread: what a test's
  // machine does with the request (ask a logind stand-in, note it beside other events).
  std::function<void()> on_restart;

  // Installs this object as the system services until it is destroyed. A test whose
  // workers may outlive it installs a never-destroyed object itself instead.
  void Install();

  int PlatformId() override;
  uint16_t SystemDefaultLangId() override;
  bool UserIsAdministrator() override;
  bool AdjustShutdownPrivilege(bool enable) override;
  void RequestRestart() override;

  // What the system was asked to do or to tell about the user: "admin test", "privilege
  // on", "restart", "privilege off", in the order the calls came.
  std::vector<std::string> Calls() const;
  // Every call, with the questions about the machine among them ("platform id",
  // "language"), which the system asks whenever it needs the answer.
  std::vector<std::string> AllCalls() const;
  int Restarts() const;
  void ClearCalls();

 private:
  void Record(const char* call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool installed_ = false;
};

}  // namespace test_support
