// The platform id, the rights test and the restart over the recording system services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/privileges.h"
#include "common/platform_id.h"
#include "platform/system.h"
#include "tests/support/fake_system_services.h"

namespace {

class PrivilegesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.administrator = false;
    system_.Install();
  }
  test_support::FakeSystemServices system_;
};

TEST_F(PrivilegesTest, PlatformIdIsAskedAfreshOnEveryCall) {
  for (int id : {platform::VER_PLATFORM_WIN32s, platform::VER_PLATFORM_WIN32_WINDOWS,
                 platform::VER_PLATFORM_WIN32_NT}) {
    system_.platform_id = id;
    EXPECT_EQ(common::GetPlatformId(), id);
  }
  EXPECT_EQ(system_.AllCalls(), std::vector<std::string>(3, "platform id"));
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
  EXPECT_EQ(system_.AllCalls(), (std::vector<std::string>{"admin test", "admin test",
                                                          "privilege on", "privilege off"}));
}

TEST_F(PrivilegesTest, RestartHoldsThePrivilegeOnlyAroundTheRequestOnTheNtFamily) {
  struct Case {
    int platform_id;
    bool privilege_answer;
    std::vector<std::string> calls;  // every call, the platform id query among them
  };
  const std::vector<Case> cases = {
      {platform::VER_PLATFORM_WIN32_NT,
       true,
       {"platform id", "privilege on", "restart", "privilege off"}},
      // A privilege the user does not hold does not keep the request from being made:
      // the system itself refuses it then, silently.
      {platform::VER_PLATFORM_WIN32_NT,
       false,
       {"platform id", "privilege on", "restart", "privilege off"}},
      {platform::VER_PLATFORM_WIN32_WINDOWS, true, {"platform id", "restart"}},
      {platform::VER_PLATFORM_WIN32s, true, {"platform id", "restart"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform_id);
    system_.ClearCalls();
    system_.platform_id = c.platform_id;
    system_.privilege_answer = c.privilege_answer;
    app::RestartComputer();
    EXPECT_EQ(system_.AllCalls(), c.calls);
  }
}

}  // namespace
