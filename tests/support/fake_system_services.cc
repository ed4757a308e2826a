/*
 * Stands in for the platform's system services during a test. Install registers the object, the
 * overridden calls append a short label to one list under a mutex, and the questions are answered
 * from public fields. Calls, AllCalls and Restarts read the list under the same mutex. The answer
 * fields are read without it, so they have to be set before other threads start calling.
 */
#include "tests/support/fake_system_services.h"

#include <algorithm>

namespace test_support {

namespace {
bool IsQuestionAboutTheMachine(const std::string& call) {
  return call == "platform id" || call == "language";
}
}  // namespace

FakeSystemServices::~FakeSystemServices() {
  // An object that was not installed must not displace the services another one put in place.
  if (installed_) platform::InstallSystemServices(nullptr);
}

void FakeSystemServices::Install() {
  platform::InstallSystemServices(this);
  installed_ = true;
}

int FakeSystemServices::PlatformId() {
  Record("platform id");
  return platform_id;
}

uint16_t FakeSystemServices::SystemDefaultLangId() {
  Record("language");
  return language;
}

bool FakeSystemServices::UserIsAdministrator() {
  Record("admin test");
  return administrator;
}

bool FakeSystemServices::AdjustShutdownPrivilege(bool enable) {
  Record(enable ? "privilege on" : "privilege off");
  return privilege_answer;
}

void FakeSystemServices::RequestRestart() {
  // Runs outside the lock and before the label is added, so the hook may itself call Calls or
  // Restarts, which do not count this request yet.
  if (on_restart) on_restart();
  Record("restart");
}

void FakeSystemServices::Record(const char* call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.emplace_back(call);
}

std::vector<std::string> FakeSystemServices::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> calls;
  for (const std::string& call : calls_) {
    if (!IsQuestionAboutTheMachine(call)) calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> FakeSystemServices::AllCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int FakeSystemServices::Restarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), "restart"));
}

void FakeSystemServices::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

}  // namespace test_support
