/*
 * Gives the header's extern entry pointers and adapter count their single, constant-initialized
 * storage.
 */
#include "transport/aspi.h"

namespace transport {

SendASPI32CommandFn SendASPI32Command = nullptr;
GetASPI32SupportInfoFn GetASPI32SupportInfo = nullptr;
int32_t AdapterCount = 0;

}  // namespace transport
