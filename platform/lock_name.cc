/*
 * Tests a lock name in one pass, stopping at the first character that rules it out.
 */
#include "platform/flash_safety.h"

namespace platform {

bool ValidLockName(const char* name) {
  if (!name || !*name) return false;
  int length = 0;
  for (const char* c = name; *c; ++c, ++length) {
    const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                    (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
    // `length` counts the characters before this one: the 128th passes at 127, a 129th fails at
    // 128.
    if (!ok || length >= 128) return false;
  }
  return true;
}

}  // namespace platform
