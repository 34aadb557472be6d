// Copying one file over another so that the target is never left half written: the bytes go to
// a temporary file in the target's folder, which is flushed to the disk and then renamed over the
// target. A copy that fails at any point removes the temporary file and leaves the target as it
// was.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace tessora::platform {

// Called after each block with the bytes copied so far and the source's size.
using TCopyProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// 0 on success; otherwise the errno of the step that failed (never 0).
int copyFileReplacing(const QString& source, const QString& target, const TCopyProgress& progress = {});

} // namespace tessora::platform
