/*
 * Answers loader calls for one library name and hands out its two entry points from public fields,
 * so a test can change them between calls. The handle is the object's own address, and Resolve
 * gives null for any other.
 */
#include "tests/support/fake_aspi_library.h"

#include <cstring>

#include "emulator/direct_entry.h"

namespace test_support {

FakeAspiLibrary::FakeAspiLibrary()
    : support_info(&emulator::DirectGetASPI32SupportInfo),
      send(&emulator::DirectSendASPI32Command) {}

FakeAspiLibrary::~FakeAspiLibrary() {
  // Another loader may have been installed since; clearing the loader unconditionally would remove
  // that one.
  if (&platform::Libraries() == this) platform::InstallLibraryLoader(nullptr);
}

void FakeAspiLibrary::Install() { platform::InstallLibraryLoader(this); }

platform::LibraryHandle FakeAspiLibrary::Load(const char* name) {
  log.push_back(std::string("load ") + name);
  // The name must match exactly, in lower case.
  const bool ours = library && std::strcmp(name, "wnaspi32.dll") == 0;
  return ours ? reinterpret_cast<platform::LibraryHandle>(this) : nullptr;
}

void* FakeAspiLibrary::Resolve(platform::LibraryHandle handle, const char* name) {
  log.push_back(std::string("resolve ") + name);
  if (handle != reinterpret_cast<platform::LibraryHandle>(this)) return nullptr;
  if (std::strcmp(name, "GetASPI32SupportInfo") == 0) return reinterpret_cast<void*>(support_info);
  if (std::strcmp(name, "SendASPI32Command") == 0) return reinterpret_cast<void*>(send);
  return nullptr;
}

void FakeAspiLibrary::Free(platform::LibraryHandle handle) {
  ++frees;
  log.push_back(handle == reinterpret_cast<platform::LibraryHandle>(this) ? "free" : "free ?");
}

}  // namespace test_support
