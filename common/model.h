#pragma once

namespace common {

// The four-character code of the target drive model, without terminator: carried by the
// download-mode command and by every firmware container of this program.
extern const char ModelCode[4];

}  // namespace common
