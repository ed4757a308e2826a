// The Win32 back ends of the devices and system services, run under Wine (or Windows).
// Wine has one volume device, C:, which answers no storage control request, and no other
// letters; its token lists the Administrators group.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/kernel.h"
#include "platform/storage_control.h"
#include "platform/system.h"

namespace {

constexpr uint32_t kControlCodes[] = {platform::IOCTL_SCSI_GET_INQUIRY_DATA,
                                      platform::IOCTL_SCSI_GET_CAPABILITIES,
                                      platform::IOCTL_SCSI_PASS_THROUGH_DIRECT};

}  // namespace

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

platform::DriveLetterDevices& Devices() { return platform::NativeDriveLetterDevices(); }
platform::SystemServices& System() { return platform::NativeSystemServices(); }
platform::LibraryLoader& Libraries() { return platform::NativeLibraryLoader(); }

TEST(Win32DevicesTest, LettersWithoutAVolumeDoNotOpen) {
  const char* const names[] = {"\\\\.\\Q:", "\\\\.\\Z:", "\\\\.\\", "", nullptr};
  for (const char* name : names) {
    EXPECT_EQ(Devices().Open(name), platform::kInvalidDevice) << (name ? name : "(null)");
  }
}

TEST(Win32DevicesTest, InvalidHandleIsRefusedWithoutTouchingTheBuffers) {
  uint8_t out[32] = {0xAA};
  uint32_t returned = 77;
  for (uint32_t code : kControlCodes) {
    EXPECT_FALSE(
        Devices().Control(platform::kInvalidDevice, code, nullptr, 0, out, sizeof out, &returned));
    EXPECT_EQ(returned, 0u);
  }
  EXPECT_EQ(out[0], 0xAA);
  Devices().Close(platform::kInvalidDevice);  // nothing to release, and no crash
}

// A volume that opens but is no SCSI device answers none of the three requests; the
// handle is released again (Wine: C: answers ERROR_NOT_SUPPORTED).
TEST(Win32DevicesTest, VolumeThatIsNoScsiDeviceAnswersNoStorageRequest) {
  platform::DeviceHandle c = Devices().Open("\\\\.\\C:");
  if (c == platform::kInvalidDevice) GTEST_SKIP() << "no volume device for C: here";
  alignas(8) uint8_t out[2048];
  for (uint32_t code : kControlCodes) {
    uint32_t returned = 77;
    platform::SCSI_PASS_THROUGH_DIRECT block = {};
    block.Length = sizeof block;
    const bool pass_through = code == platform::IOCTL_SCSI_PASS_THROUGH_DIRECT;
    EXPECT_FALSE(Devices().Control(c, code, pass_through ? &block : nullptr,
                                   pass_through ? sizeof block : 0, out,
                                   pass_through ? sizeof block : sizeof out, &returned))
        << std::hex << code;
    EXPECT_EQ(returned, 0u);
  }
  Devices().Close(c);
}

// Windows keeps a command the device does not answer in its own queue and lets the caller
// go, so every pass-through hands the system the time-out it was given, whatever its
// caller waits.
TEST(Win32DevicesTest, PassThroughsKeepTheirOwnTimeOut) {
  const uint32_t bounds[] = {0, 1000, 6000, 31000, 1201000, UINT32_MAX};
  for (const uint32_t bound : bounds) {
    EXPECT_EQ(platform::PassThroughTimeOutSeconds(108000, bound), 108000u) << bound;
    EXPECT_EQ(platform::PassThroughTimeOutSeconds(30, bound), 30u) << bound;
  }
}

TEST(Win32SystemTest, PlatformIdIsTheVersionQuerys) {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(System().PlatformId(), static_cast<int>(info.dwPlatformId));
}

// Whether the Administrators group is an enabled group of the current token, as the
// system's own membership test tells it. An enabled group is always a listed one.
bool AdministratorsEnabledInToken() {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

// The rights test says yes whenever the system's own membership test does, for the
// process token and for a thread that impersonates the same user with a token of its own.
TEST(Win32SystemTest, RightsTestAgreesWithTheSystemsMembershipTest) {
  const bool process_answer = System().UserIsAdministrator();
  if (AdministratorsEnabledInToken()) {
    EXPECT_TRUE(process_answer);
  }
  if (!ImpersonateSelf(SecurityImpersonation)) GTEST_SKIP() << "cannot impersonate here";
  HANDLE token = nullptr;
  const bool has_thread_token = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token);
  if (has_thread_token) CloseHandle(token);
  const bool enabled_for_thread = AdministratorsEnabledInToken();
  const bool thread_answer = System().UserIsAdministrator();
  RevertToSelf();
  EXPECT_TRUE(has_thread_token);
  if (enabled_for_thread) {
    EXPECT_TRUE(thread_answer);
  }
  EXPECT_EQ(thread_answer, process_answer);
}

TEST(Win32SystemTest, RightsTestFindsTheAdministratorsGroupUnderWine) {
  if (!std::getenv("WINEPREFIX")) GTEST_SKIP() << "only Wine's token is known to list it";
  EXPECT_TRUE(AdministratorsEnabledInToken());
  EXPECT_TRUE(System().UserIsAdministrator());
}

// The shutdown privilege of the process token: -1 when the token does not hold it, else
// whether it is enabled. Read with the token's own privilege list, not through the code
// under test.
int ShutdownPrivilegeState() {
  LUID shutdown;
  if (!LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &shutdown)) return -1;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return -1;
  DWORD needed = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &needed);
  std::vector<DWORD> buffer((needed + 3) / 4 + 1);
  int state = -1;
  if (needed != 0 && GetTokenInformation(token, TokenPrivileges, buffer.data(),
                                         static_cast<DWORD>(buffer.size() * 4), &needed)) {
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& p = privileges->Privileges[i];
      if (p.Luid.LowPart == shutdown.LowPart && p.Luid.HighPart == shutdown.HighPart) {
        state = (p.Attributes & SE_PRIVILEGE_ENABLED) ? 1 : 0;
      }
    }
  }
  CloseHandle(token);
  return state;
}

// A token that holds the privilege has it enabled after the first call and disabled after
// the second, and both report success; a token without it makes both report failure.
TEST(Win32SystemTest, ShutdownPrivilegeIsEnabledAndDisabledAgain) {
  const int held = ShutdownPrivilegeState();
  if (std::getenv("WINEPREFIX")) {
    ASSERT_GE(held, 0) << "Wine's token holds the privilege";
  }
  const bool enabled = System().AdjustShutdownPrivilege(true);
  const int after_enable = ShutdownPrivilegeState();
  const bool disabled = System().AdjustShutdownPrivilege(false);
  const int after_disable = ShutdownPrivilegeState();
  if (held < 0) {
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(disabled);
    return;
  }
  EXPECT_TRUE(enabled);
  EXPECT_EQ(after_enable, 1);
  EXPECT_TRUE(disabled);
  EXPECT_EQ(after_disable, 0);
}

// A bare library name is looked up in the system directory only; a file of that name
// beside the program or in the current directory is not loaded.
TEST(Win32LibraryLoaderTest, BareNameIsLoadedFromTheSystemDirectoryOnly) {
#ifdef ODFLASH_TEST_ASPI_DLL
  const char* planted_source = ODFLASH_TEST_ASPI_DLL;
#else
  const char* planted_source = nullptr;
  GTEST_SKIP() << "no DLL to plant in this build";
#endif
  char directory[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, directory), 0u);
  const std::string planted = std::string(directory) + "\\odflash_planted_test.dll";
  ASSERT_TRUE(CopyFileA(planted_source, planted.c_str(), FALSE)) << planted_source;

  // The standard search would find it...
  HMODULE found = LoadLibraryA("odflash_planted_test.dll");
  EXPECT_NE(found, nullptr);
  if (found) FreeLibrary(found);
  // ...the loader does not, but loads it when given its path.
  EXPECT_EQ(Libraries().Load("odflash_planted_test.dll"), nullptr);
  platform::LibraryHandle by_path = Libraries().Load(planted.c_str());
  EXPECT_NE(by_path, nullptr);
  EXPECT_NE(Libraries().Resolve(by_path, "SendASPI32Command"), nullptr);
  EXPECT_NE(Libraries().Resolve(by_path, "GetASPI32SupportInfo"), nullptr);
  EXPECT_EQ(Libraries().Resolve(by_path, "NoSuchExport"), nullptr);
  Libraries().Free(by_path);
  DeleteFileA(planted.c_str());
}

TEST(Win32LibraryLoaderTest, SystemLibraryLoadsByBareName) {
  platform::LibraryHandle kernel = Libraries().Load("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(Libraries().Resolve(kernel, "GetVersionExA"), nullptr);
  Libraries().Free(kernel);
  EXPECT_EQ(Libraries().Load("odflash-no-such-library.dll"), nullptr);
  EXPECT_EQ(Libraries().Load(""), nullptr);
  EXPECT_EQ(Libraries().Load(nullptr), nullptr);
}

}  // namespace
