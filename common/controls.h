// Control ids of the main dialog, as both templates give them.
#pragma once

#include "platform/win_constants.h"

namespace common {

using platform::IDCANCEL;
using platform::IDOK;
constexpr int IDC_DRIVE_LABEL = 1001;
constexpr int IDC_CURRENT_LABEL = 1002;
constexpr int IDC_UPDATE_LABEL = 1003;
constexpr int IDC_STATUS_LABEL = 1005;
constexpr int IDC_CURRENT_VERSION = 1006;
constexpr int IDC_STATUS = 1007;
constexpr int IDC_UPDATE_VERSION = 1008;
constexpr int IDC_DRIVE_LIST = 1009;
constexpr int IDC_PROGRESS = 1010;
constexpr int IDC_FLASH = 1011;
constexpr int IDC_COUNTER = 1012;
// The progress timer shares its id with the counter control, as the templates have it.
constexpr int IDT_PROGRESS = 1012;

}  // namespace common
