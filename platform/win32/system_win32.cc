// Win32 back end of the system services.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/system.h"

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

class Win32SystemServices final : public SystemServices {
 public:
  int PlatformId() override {
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes
    GetVersionExA(&info);
    return static_cast<int>(info.dwPlatformId);
  }

  uint16_t SystemDefaultLangId() override { return GetSystemDefaultLangID(); }

  // Runs on the preparation thread. Any step that fails answers false, so a test that
  // cannot be decided counts as a user without the rights.
  bool UserIsAdministrator() override {
    HANDLE token = nullptr;
    // The thread's own token first (it may impersonate someone), judged in the thread's
    // own security context; only a thread without a token falls back to the process.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, FALSE, &token)) {
      if (GetLastError() != ERROR_NO_TOKEN) return false;
      if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    }
    const bool admin = TokenListsAdministrators(token);
    CloseHandle(token);
    return admin;
  }

  // Runs on the main thread, around the restart request.
  bool AdjustShutdownPrivilege(bool enable) override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      return false;
    }
    TOKEN_PRIVILEGES privileges;
    ZeroMemory(&privileges, sizeof privileges);
    // A failed look-up leaves the identifier zero, which the adjustment then refuses.
    LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // AdjustTokenPrivileges reports success even when it assigned nothing; only the last
    // error tells ERROR_NOT_ALL_ASSIGNED apart, so it is read right after the call.
    SetLastError(ERROR_SUCCESS);
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    const bool adjusted = GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return adjusted;
  }

  // A plain restart: not forced, no power-off. The system ends this process on its way.
  void RequestRestart() override { ExitWindowsEx(EWX_REBOOT, 0); }

 private:
  // Whether the Administrators group (S-1-5-32-544) is among the token's groups. Being
  // listed is enough: deny-only and disabled entries count too.
  static bool TokenListsAdministrators(HANDLE token) {
    DWORD needed = 0;
    if (GetTokenInformation(token, TokenGroups, nullptr, 0, &needed)) return false;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
    // Rounded up to whole DWORDs; the vector's element type keeps TOKEN_GROUPS aligned.
    const DWORD size = (needed + 3u) & ~3u;
    std::vector<DWORD> buffer(size / sizeof(DWORD));
    if (!GetTokenInformation(token, TokenGroups, buffer.data(), size, &needed)) return false;
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());

    SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
      return false;
    }
    // The count comes from the system; entries past what the buffer holds are never read.
    const size_t capacity = (size - offsetof(TOKEN_GROUPS, Groups)) / sizeof(SID_AND_ATTRIBUTES);
    const size_t count = groups->GroupCount < capacity ? groups->GroupCount : capacity;
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
      found = EqualSid(groups->Groups[i].Sid, administrators) != FALSE;
    }
    FreeSid(administrators);
    return found;
  }
};

class Win32LibraryLoader final : public LibraryLoader {
 public:
  // A bare name is loaded from the system directory only, where a system library such as
  // the ASPI one is installed. The standard search would try the program's own directory
  // and the current directory first, so that a file of that name planted beside a
  // downloaded program would run with the user's rights. A name with a path is loaded as
  // given. The library's own dependencies are looked up beside it, not beside us.
  LibraryHandle Load(const char* name) override {
    if (!name || !*name) return nullptr;
    const std::string given(name);
    if (given.find_first_of("\\/:") != std::string::npos) {
      return reinterpret_cast<LibraryHandle>(
          LoadLibraryExA(name, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    }
    char directory[MAX_PATH + 1];
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    std::string path(directory, length);
    if (path.back() != '\\') path += '\\';
    path += given;
    return reinterpret_cast<LibraryHandle>(
        LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  }
  void* Resolve(LibraryHandle library, const char* export_name) override {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), export_name));
  }
  void Free(LibraryHandle library) override {
    if (library) FreeLibrary(reinterpret_cast<HMODULE>(library));
  }
};

}  // namespace

SystemServices& NativeSystemServices() {
  static Win32SystemServices services;
  return services;
}

LibraryLoader& NativeLibraryLoader() {
  static Win32LibraryLoader loader;
  return loader;
}

}  // namespace platform
