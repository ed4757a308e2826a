#include "common/firmware_image.h"

namespace common {

FirmwareImage Image = {};

}  // namespace common
