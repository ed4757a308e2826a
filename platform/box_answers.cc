// The answers of the boxes nobody answers. Apart from the installed host (platform/seams.cc)
// and stateless, so that a host in a module of its own (the Qt one) takes these and nothing of
// the program's state with them.
#include "platform/dialog_host.h"

namespace platform {

int UnansweredBoxAnswer(uint32_t style) {
  switch (style & MB_TYPEMASK) {
    case MB_YESNO: return IDNO;
    case MB_OKCANCEL: return IDCANCEL;
    default: return IDOK;
  }
}

int EndingBoxAnswer(uint32_t style) {
  const uint32_t buttons = style & MB_TYPEMASK;
  return buttons == MB_YESNO || buttons == MB_OKCANCEL ? UnansweredBoxAnswer(style) : 0;
}

}  // namespace platform
