// CP932 to UTF-8 through glibc's iconv, which knows CP932 with its vendor rows.
#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "platform/text_encoding.h"

namespace platform {

std::string Cp932ToUtf8(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  const size_t length = std::strlen(text);
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text, length);

  char* in = const_cast<char*>(text);
  size_t in_left = length;
  char chunk[256];
  while (in_left > 0) {
    char* dst = chunk;
    size_t dst_left = sizeof chunk;
    const size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(chunk, sizeof chunk - dst_left);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a lead byte at the very end): replace one byte and go on.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return out;
}

}  // namespace platform
