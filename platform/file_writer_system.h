// What the file writer's rules (platform/file_writer.cc) ask of the system, answered by each
// back end in its own terms: platform/posix/file_writer_posix.cc and
// platform/win32/file_writer_win32.cc. Main thread, one write at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_writer.h"

namespace platform {

// What a name holds, as far as the rules ask. They read it in this order: a directory, a
// symbolic link, a name that cannot be examined, an absent name, something of another kind,
// and last the files the name reaches.
struct TargetFacts {
  bool directory = false;
  bool symbolic_link = false;  // on Windows any reparse point
  std::string unexaminable;    // the system's words when what the name holds cannot be told
  bool absent = false;
  const char* other_kind = nullptr;  // "a FIFO", "a device": never replaced
  // The files the name reaches, as far as they can be told: the name itself and, through a
  // link, the link's target.
  FileIdentity reaches[2];
  int reach_count = 0;
};

TargetFacts ExamineTarget(const std::string& path);

// The file of one write's new contents, beside its target, from its creation until it has
// replaced the target or is gone.
struct TemporaryFileObject;
using TemporaryFile = TemporaryFileObject*;

// Creates the file beside `path`, afresh under a name nobody can guess, with `permissions`
// where the system has them; null with `error` set, a sentence that begins with the path.
TemporaryFile CreateTemporaryBeside(const std::string& path, uint32_t permissions,
                                    std::string* error);

// Writes `pieces` in order, flushes them to the disk and closes the file (closed either way);
// false with the system's words for the step that failed.
bool FillTemporary(TemporaryFile file, const std::vector<std::string_view>& pieces,
                   std::string* system_words);

enum class MoveResult { Moved, Refused, Failed };

// Moves the filled file over `path` if `still_replaceable()` allows it then, the question and
// the move one step that nothing ending the program comes between. Failed with the system's
// words; Refused when the answer was no.
MoveResult MoveTemporaryOver(TemporaryFile file, const std::string& path,
                             const std::function<bool()>& still_replaceable,
                             std::string* system_words);

// Flushes the directory that holds `path`, so that the move is on the disk too; false with
// the system's words. True at once where the move itself waits for the disk.
bool FlushDirectoryOf(const std::string& path, std::string* system_words);

// Removes the file unless it was moved, and ends the handle.
void ReleaseTemporary(TemporaryFile file);

}  // namespace platform
