// The runtime's own wide-character imports, answered with the code-page functions on
// Windows 9x.
//
// The compiler's thread support creates the semaphore of every runtime mutex (the guard of
// function-local statics, the unwinder's frame registry) with CreateSemaphoreW, and the C
// runtime's start-up code finds its helper DLLs with GetModuleHandleW and LoadLibraryW.
// Windows 9x exports all three as stubs that only fail: there the semaphore would never
// exist, and the first lock that two threads contend would fail. Each import slot is
// defined here instead, so the linker never takes it from KERNEL32: on the NT family the
// slot's function calls the system's wide function, looked up at run time; on Windows 9x
// it hands the name, in the system's code page, to the code-page function.
//
// This file is compiled into the program itself, not into a library: the runtime libraries
// that refer to the slots come last on the link line, after every library of ours, and
// would take the system's slot before a library member of ours was looked at. It runs
// before and during the runtime's start-up, so it uses no runtime service: no heap, no
// function-local static (whose guard would lock a runtime mutex), no exception.
#include "platform/win32/windows_api.h"

namespace {

using CreateSemaphoreWFunction = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);
using GetModuleHandleWFunction = HMODULE(WINAPI*)(LPCWSTR);
using LoadLibraryWFunction = HMODULE(WINAPI*)(LPCWSTR);

bool SystemIsNt() { return (GetVersion() & 0x80000000u) == 0; }

// The system's own wide function on the NT family, or null on Windows 9x.
template <typename Function>
Function SystemWideFunction(const char* name) {
  if (!SystemIsNt()) return nullptr;
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

// A name of at most MAX_PATH characters in the system's code page. A null name stays null.
// False, with the system's error set, when the name does not fit.
class CodePageName {
 public:
  explicit CodePageName(LPCWSTR wide) {
    if (wide == nullptr) return;
    ok_ = WideCharToMultiByte(CP_ACP, 0, wide, -1, text_, sizeof text_, nullptr, nullptr) > 0;
    given_ = true;
  }
  bool ok() const { return ok_; }
  LPCSTR get() const { return given_ ? text_ : nullptr; }

 private:
  char text_[MAX_PATH + 1] = {};
  bool given_ = false;
  bool ok_ = true;
};

HANDLE WINAPI CreateSemaphoreAnySystem(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum,
                                       LPCWSTR name) {
  if (auto wide = SystemWideFunction<CreateSemaphoreWFunction>("CreateSemaphoreW")) {
    return wide(security, initial, maximum, name);
  }
  const CodePageName code_page(name);
  if (!code_page.ok()) return nullptr;
  return CreateSemaphoreA(security, initial, maximum, code_page.get());
}

HMODULE WINAPI GetModuleHandleAnySystem(LPCWSTR name) {
  if (auto wide = SystemWideFunction<GetModuleHandleWFunction>("GetModuleHandleW")) {
    return wide(name);
  }
  const CodePageName code_page(name);
  if (!code_page.ok()) return nullptr;
  return GetModuleHandleA(code_page.get());
}

HMODULE WINAPI LoadLibraryAnySystem(LPCWSTR name) {
  if (auto wide = SystemWideFunction<LoadLibraryWFunction>("LoadLibraryW")) return wide(name);
  const CodePageName code_page(name);
  if (!code_page.ok() || code_page.get() == nullptr) {
    if (code_page.ok()) SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryA(code_page.get());
}

}  // namespace

// The import slots, under the names the runtime's references use.
extern "C" {
extern CreateSemaphoreWFunction odflash_create_semaphore_slot __asm__("__imp__CreateSemaphoreW@16");
extern GetModuleHandleWFunction odflash_get_module_handle_slot __asm__("__imp__GetModuleHandleW@4");
extern LoadLibraryWFunction odflash_load_library_slot __asm__("__imp__LoadLibraryW@4");
CreateSemaphoreWFunction odflash_create_semaphore_slot = &CreateSemaphoreAnySystem;
GetModuleHandleWFunction odflash_get_module_handle_slot = &GetModuleHandleAnySystem;
LoadLibraryWFunction odflash_load_library_slot = &LoadLibraryAnySystem;
}
