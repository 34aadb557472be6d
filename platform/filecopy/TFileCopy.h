// Copying one file over another so that the target is never left half written: the bytes go to
// a temporary file in the target's folder, which is flushed to the disk and then renamed over the
// target (a TSafeFolder write: the folder must be the effective user's, a target that is a link
// is refused). The copy is 0600 whatever the source's mode. A copy that fails at any point
// removes the temporary file and leaves the target as it was.
#pragma once

#include "platform/safewrite/TSafeFolder.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace tessora::platform {

// Called after each block with the bytes copied so far and the source's size.
using TCopyProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Throws ESafeWrite (its message names the file and the reason) when the source cannot be read
// or the target cannot be written.
void copyFileReplacing(const QString& source, const QString& target, const TCopyProgress& progress = {});

} // namespace tessora::platform
