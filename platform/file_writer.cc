// The file writer's rules, the same on every system: what a name may hold to be replaced,
// and the order of the steps of a write. The system calls are the back end's
// (platform/file_writer_system.h).
#include "platform/file_writer.h"

#include <utility>

#include "platform/file_writer_system.h"

namespace platform {
namespace {

// False with `error` set to `refusal`, for the checks below.
bool Refuse(std::string* error, std::string refusal) {
  *error = std::move(refusal);
  return false;
}

bool Same(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

// The steps after the temporary file is there; what the caller then releases.
WriteResult FillAndMove(const FileWrite& write, const std::vector<std::string_view>& pieces,
                        TemporaryFile temp, std::string* error) {
  std::string words;
  if (!FillTemporary(temp, pieces, &words)) {
    *error = write.path + ": cannot be written: " + words;
    return WriteResult::Failed;
  }
  // What the target is gets checked once more right before the move, which replaces
  // whatever the name holds by then.
  const auto still_replaceable = [&] { return TargetReplaceable(write, error); };
  switch (MoveTemporaryOver(temp, write.path, still_replaceable, &words)) {
    case MoveResult::Refused: return WriteResult::Refused;
    case MoveResult::Failed:
      *error = write.path + ": cannot be written: " + words;
      return WriteResult::Failed;
    case MoveResult::Moved: break;
  }
  if (!FlushDirectoryOf(write.path, &words)) {
    *error =
        write.path + ": was written, but its directory could not be flushed to the disk: " + words;
    return WriteResult::Failed;
  }
  return WriteResult::Written;
}

}  // namespace

bool TargetReplaceable(const FileWrite& write, std::string* error) {
  const std::string& path = write.path;
  if (path.empty()) return Refuse(error, "the name of the file to write is empty");
  const TargetFacts facts = ExamineTarget(path);
  if (facts.directory) {
    return Refuse(
        error, path + ": is a directory; name the file to write, not the directory to write it in");
  }
  if (facts.symbolic_link && !write.replace_symbolic_link) {
    return Refuse(
        error,
        path + ": is a symbolic link; its target is never written, and the link is not replaced");
  }
  if (!facts.unexaminable.empty()) {
    return Refuse(error, path + ": cannot be examined: " + facts.unexaminable);
  }
  if (facts.absent) return true;
  if (facts.other_kind != nullptr) {
    return Refuse(error, path + ": is " + facts.other_kind +
                             "; only a regular file or a name that does not exist yet is replaced");
  }
  for (const WriteInput& input : write.inputs) {
    for (int i = 0; i < facts.reach_count; ++i) {
      if (Same(facts.reaches[i], input.identity)) {
        return Refuse(error, path + ": is the same file as " + input.role + " (" + input.path +
                                 "), an input of this run; write the output to another file");
      }
    }
  }
  return true;
}

WriteResult WriteFileSafely(const FileWrite& write, const std::vector<std::string_view>& pieces,
                            std::string* error) {
  if (!TargetReplaceable(write, error)) return WriteResult::Refused;
  const TemporaryFile temp = CreateTemporaryBeside(write.path, write.permissions, error);
  if (temp == nullptr) return WriteResult::Failed;
  const WriteResult result = FillAndMove(write, pieces, temp, error);
  ReleaseTemporary(temp);
  return result;
}

}  // namespace platform
