// The Win32 back ends of the devices and system services, run under Wine (or Windows).
// Wine has one volume device, C:, which answers no storage control request, and no other
// letters; its token lists the Administrators group.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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
    EXPECT_FALSE(Devices().Control(platform::kInvalidDevice, code, nullptr, 0, out, sizeof out,
                                   &returned));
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

TEST(Win32SystemTest, PlatformIdIsTheVersionQuerys) {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(System().PlatformId(), static_cast<int>(info.dwPlatformId));
}

// The rights test answers, and answers the same for the process token and for a thread
// that impersonates the same user with a token of its own.
TEST(Win32SystemTest, RightsTestAnswersForProcessAndImpersonatingThread) {
  const bool process_answer = System().UserIsAdministrator();
  EXPECT_EQ(System().UserIsAdministrator(), process_answer);
  if (!ImpersonateSelf(SecurityImpersonation)) GTEST_SKIP() << "cannot impersonate here";
  HANDLE token = nullptr;
  const bool has_thread_token = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token);
  if (has_thread_token) CloseHandle(token);
  const bool thread_answer = System().UserIsAdministrator();
  RevertToSelf();
  EXPECT_TRUE(has_thread_token);
  EXPECT_EQ(thread_answer, process_answer);
}

TEST(Win32SystemTest, RightsTestFindsTheAdministratorsGroupUnderWine) {
  if (!std::getenv("WINEPREFIX")) GTEST_SKIP() << "only Wine's token is known to list it";
  EXPECT_TRUE(System().UserIsAdministrator());
}

// Enabling and disabling again both report success when the token holds the privilege,
// and leave it as it was.
TEST(Win32SystemTest, ShutdownPrivilegeIsEnabledAndDisabledAgain) {
  const bool enabled = System().AdjustShutdownPrivilege(true);
  const bool disabled = System().AdjustShutdownPrivilege(false);
  EXPECT_EQ(enabled, disabled);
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
