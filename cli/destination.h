#pragma once

#include <QString>
#include <optional>
#include <string>

namespace mozarina {

// Writes `bytes` to `path`: a name of one of this process's descriptors
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N or a link to one) is written to
// that descriptor where it stands; a regular file (or a new one) is written
// beside itself and renamed over, so a failure leaves it as it was; anything
// else that can be opened for writing (a pipe, a terminal) is written
// straight. The reason when it cannot be written.
std::optional<QString> WriteDestination(const std::string& path, const std::string& bytes);

// Writes all of `bytes` to standard output; the reason when it fails.
std::optional<QString> WriteStandardOutput(const std::string& bytes);

} // namespace mozarina
