// Shared modules that a program carries inside its own file: a packed updater is one file
// that people copy on their own, so a part it loads only on demand (the Qt dialog) travels
// in its read-only data instead of beside it.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Loads the module whose bytes are `data` (a memory file handed to the dynamic loader, so
// nothing is written to disk) and resolves its dependencies at once. Returns the loader's
// handle, which stays open for the rest of the process: code of the module may run until
// the end. Null with `error` (the loader's own words) when it cannot be loaded, for example
// because a library it needs is not installed.
void* OpenModuleFromMemory(const unsigned char* data, size_t size, const char* name,
                           std::string* error);

// The address of `symbol` in `module`, or null with `error`.
void* ModuleSymbol(void* module, const char* symbol, std::string* error);

}  // namespace platform
