/*
 * Loads a shared module from bytes in memory and looks up its symbols. The bytes are copied into
 * an anonymous memory file, which the dynamic loader opens through its /proc path. Failures come
 * back as null with a text in `error`.
 */
#include "platform/posix/memory_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string LoaderError(const char* fallback) {
  const char* error = dlerror();
  return error != nullptr ? error : fallback;
}

bool WriteAll(int fd, const unsigned char* data, size_t size, std::string* error) {
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    // A write may take only part of the data, so the loop goes on from `written`; an interrupted
    // one is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("the module could not be put in memory: ") + std::strerror(errno);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void* OpenModuleFromMemory(const unsigned char* data, size_t size, const char* name,
                           std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (data == nullptr || size == 0) {
    *error = "the module is empty";
    return nullptr;
  }
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    *error = std::string("no memory file for the module: ") + std::strerror(errno);
    return nullptr;
  }
  void* module = nullptr;
  if (WriteAll(fd, data, size, error)) {
    // The loader maps the file by name; once mapped, the descriptor is no longer needed.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the module's symbols from serving modules loaded later.
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) *error = LoaderError("the module could not be loaded");
  }
  close(fd);
  return module;
}

void* ModuleSymbol(void* module, const char* symbol, std::string* error) {
  // Drops any error left by an earlier loader call, so that LoaderError reports this lookup's own.
  dlerror();
  void* address = module != nullptr ? dlsym(module, symbol) : nullptr;
  if (address == nullptr && error != nullptr) {
    *error = module != nullptr ? LoaderError("no such symbol") : "no module";
  }
  return address;
}

}  // namespace platform
