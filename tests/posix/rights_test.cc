// The Linux rights test, run as other users in child processes when the suite runs as root.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix/rights_posix.h"
#include "platform/system.h"

namespace {

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process and returns its answer (0 or 1), or -1 when the child
// could not set itself up.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool SetEffectiveCapabilities(uint32_t low_bits) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective = low_bits;
  data[1].effective = 0;
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(RightsTest, NativeAnswerIsTheVendorCommandRight) {
  EXPECT_EQ(platform::NativeSystemServices().UserIsAdministrator(),
            platform::MaySendVendorCommands());
  EXPECT_FALSE(platform::EffectiveCapabilityHeld(-1));
  EXPECT_FALSE(platform::EffectiveCapabilityHeld(64));
}

// Linux takes the NT family's paths (the simulator, the rights test). Giving up the restart
// right asks nothing of logind; asking for it, or for the restart, is left to the logind
// tests, which never reach the real service.
TEST(RightsTest, LinuxPlaysTheNtRoleAndHasNoRestartRightToGiveUp) {
  EXPECT_EQ(platform::NativeSystemServices().PlatformId(), platform::VER_PLATFORM_WIN32_NT);
  EXPECT_TRUE(platform::NativeSystemServices().AdjustShutdownPrivilege(false));
}

TEST(RightsTest, RootOrRawIoIsAllowedAndAPlainUserIsNot) {
  if (geteuid() != 0 || !platform::EffectiveCapabilityHeld(CAP_SYS_RAWIO)) {
    GTEST_SKIP() << "needs root with CAP_SYS_RAWIO to become other users";
  }
  EXPECT_EQ(InChild([] { return platform::MaySendVendorCommands() ? 1 : 0; }), 1);

  // A plain user: changing the user clears the effective set.
  EXPECT_EQ(InChild([] {
              if (setresuid(kNobody, kNobody, kNobody) != 0) return 2;
              return platform::MaySendVendorCommands() ? 1 : 0;
            }),
            0);

  // A plain user who keeps CAP_SYS_RAWIO alone may send vendor commands.
  EXPECT_EQ(InChild([] {
              if (prctl(PR_SET_KEEPCAPS, 1) != 0) return 2;
              if (setresuid(kNobody, kNobody, kNobody) != 0) return 2;
              if (!SetEffectiveCapabilities(1u << CAP_SYS_RAWIO)) return 2;
              return platform::MaySendVendorCommands() ? 1 : 0;
            }),
            1);

  // A plain user with other capabilities but not this one may not.
  EXPECT_EQ(InChild([] {
              if (prctl(PR_SET_KEEPCAPS, 1) != 0) return 2;
              if (setresuid(kNobody, kNobody, kNobody) != 0) return 2;
              if (!SetEffectiveCapabilities(1u << CAP_SYS_ADMIN)) return 2;
              return platform::MaySendVendorCommands() ? 1 : 0;
            }),
            0);
}

}  // namespace
