// The Qt dialog's module as this program carries it in its read-only data, never in the
// file's tail, where the packer appends the firmware image.
#pragma once

#include <cstddef>

namespace launcher {

struct CarriedModule {
  const unsigned char* data;
  size_t size;
};

CarriedModule CarriedQtModule();

}  // namespace launcher
