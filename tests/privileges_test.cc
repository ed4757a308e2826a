// The platform id, the rights test and the restart over a recording system back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/privileges.h"
#include "common/platform_id.h"
#include "platform/system.h"

namespace {

// Logs every call as one word, so that a test can read the order of the calls.
class RecordingSystem final : public platform::SystemServices {
 public:
  int platform_id = platform::VER_PLATFORM_WIN32_NT;
  bool administrator = false;
  bool privilege_answer = true;
  std::vector<std::string> calls;

  int PlatformId() override {
    calls.push_back("id");
    return platform_id;
  }
  uint16_t SystemDefaultLangId() override { return platform::kLangEnglishUs; }
  bool UserIsAdministrator() override {
    calls.push_back("admin?");
    return administrator;
  }
  bool AdjustShutdownPrivilege(bool enable) override {
    calls.push_back(enable ? "privilege+" : "privilege-");
    return privilege_answer;
  }
  void RequestRestart() override { calls.push_back("restart"); }
};

class PrivilegesTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::InstallSystemServices(&system_); }
  void TearDown() override { platform::InstallSystemServices(nullptr); }
  RecordingSystem system_;
};

TEST_F(PrivilegesTest, PlatformIdIsAskedAfreshOnEveryCall) {
  for (int id : {platform::VER_PLATFORM_WIN32s, platform::VER_PLATFORM_WIN32_WINDOWS,
                 platform::VER_PLATFORM_WIN32_NT}) {
    system_.platform_id = id;
    EXPECT_EQ(common::GetPlatformId(), id);
  }
  EXPECT_EQ(system_.calls.size(), 3u);
}

TEST_F(PrivilegesTest, RightsAndPrivilegeAnswersBecomeOneOrZero) {
  system_.administrator = true;
  EXPECT_EQ(app::IsUserAdmin(), 1);
  system_.administrator = false;
  EXPECT_EQ(app::IsUserAdmin(), 0);

  system_.privilege_answer = true;
  EXPECT_EQ(app::SetShutdownPrivilege(true), 1);
  system_.privilege_answer = false;
  EXPECT_EQ(app::SetShutdownPrivilege(false), 0);
  EXPECT_EQ(system_.calls, (std::vector<std::string>{"admin?", "admin?", "privilege+",
                                                     "privilege-"}));
}

TEST_F(PrivilegesTest, RestartHoldsThePrivilegeOnlyAroundTheRequestOnTheNtFamily) {
  struct Case {
    int platform_id;
    bool privilege_answer;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {platform::VER_PLATFORM_WIN32_NT, true, {"id", "privilege+", "restart", "privilege-"}},
      // A privilege the user does not hold does not keep the request from being made:
      // the system itself refuses it then, silently.
      {platform::VER_PLATFORM_WIN32_NT, false, {"id", "privilege+", "restart", "privilege-"}},
      {platform::VER_PLATFORM_WIN32_WINDOWS, true, {"id", "restart"}},
      {platform::VER_PLATFORM_WIN32s, true, {"id", "restart"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform_id);
    system_.calls.clear();
    system_.platform_id = c.platform_id;
    system_.privilege_answer = c.privilege_answer;
    app::RestartComputer();
    EXPECT_EQ(system_.calls, c.calls);
  }
}

}  // namespace
