// The library loader of the Windows 9x path: one library, wnaspi32.dll, with its two
// exports. The library or either export can be made missing, the exports can be replaced,
// and every call is logged.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"
#include "transport/aspi.h"

namespace test_support {

class FakeAspiLibrary : public platform::LibraryLoader {
 public:
  // The exports are the emulator's direct entry unless replaced.
  FakeAspiLibrary();
  // Removes itself when it is the installed loader.
  ~FakeAspiLibrary() override;

  void Install();

  platform::LibraryHandle Load(const char* name) override;
  void* Resolve(platform::LibraryHandle handle, const char* name) override;
  void Free(platform::LibraryHandle handle) override;

  bool library = true;                             // whether wnaspi32.dll loads
  transport::GetASPI32SupportInfoFn support_info;  // null: the export is missing
  transport::SendASPI32CommandFn send;             // null: the export is missing
  // "load NAME", "resolve NAME", "free" (or "free ?" for a handle that is not ours).
  std::vector<std::string> log;
  int frees = 0;
};

}  // namespace test_support
