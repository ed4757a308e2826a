// The installed program comes without firmware: the user packs the image they were given
// into a copy of it. Said plainly when a run finds no image at all, rather than the
// "no valid image" a damaged file gets.
#pragma once

#include <string>

namespace launcher {

// The sentence for a program whose file `path` ends in no firmware container at all (no
// trailer with the model code), naming odflash-pack and the command that makes an updater
// of it; "" when the file ends in one, valid or not, or cannot be read.
std::string NoCarriedImageHint(const std::string& path);

}  // namespace launcher
