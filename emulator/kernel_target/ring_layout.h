// The layout of the shared area as the kernel's uapi header gives it. The header's inline
// helpers do not compile as C++, so a C file reads the header and hands its offsets, sizes
// and codes over in one record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct RingLayout {
  uint32_t mailbox_version;
  size_t mailbox_size;
  size_t flags_at, ring_offset_at, ring_size_at, head_at, tail_at;
  size_t header_size, id_at, uflags_at;
  size_t command_entry_size, iov_count_at, bidi_count_at, cdb_offset_at, iov_at, iov_size;
  size_t status_at, read_length_at, sense_at, sense_size;
  size_t tmr_type_at, tmr_count_at, tmr_ids_at;
  uint32_t op_mask, op_pad, op_command, op_tmr, align;
  uint8_t uflag_read_length;
};

extern const struct RingLayout kRingLayout;

#ifdef __cplusplus
}
#endif
