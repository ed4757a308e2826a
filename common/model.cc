#include "common/model.h"

namespace common {

// The ZD-8800 of Zanthor Optics. The drive checks the same code when it enters download
// mode, so a container for another model never reaches its flash.
const char ModelCode[4] = {'Z', 'D', '8', '8'};

}  // namespace common
