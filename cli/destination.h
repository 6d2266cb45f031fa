#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mozarina {

// Where art goes, written in pieces as it is made and opened at its first
// byte, so that nothing is made for a run that gives no art:
// - standard output;
// - a name given to -o: one of this process's descriptors (/dev/stdout,
//   /dev/fd/N, /proc/self/fd/N or a link to one) is written where it
//   stands; anything else that exists and is not a regular file (a pipe, a
//   terminal) is written straight; a regular file, through links, or a new
//   one is written beside itself and renamed over at finish(), so that a
//   failure leaves it as it was;
// - a name under -O: written beside itself and renamed over, never through
//   what stands at the name (a link is replaced, not followed); a name that
//   holds anything but a regular file or a link is refused without being
//   opened.
class Destination {
public:
    enum class Kind { StandardOutput, Named, InFolder };
    explicit Destination(Kind kind, std::string path = {});
    // Removes a file begun and not finished.
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Once a write failed the rest are dropped until flush() tells it.
    void Write(std::string_view bytes);
    // Writes what is held; the reason when anything since the last flush()
    // could not be written (the next writes are tried afresh, but a file
    // that failed stays failed).
    std::optional<std::string> Flush();
    // Flushes and puts the file in place; the reason when it fails.
    std::optional<std::string> Finish();
    // Whether a byte has been written.
    bool Begun() const { return m_Begun; }

private:
    bool Open();
    bool WriteHeld();
    void Fail(std::string reason);

    Kind m_Kind;
    std::string m_Path;
    std::string m_Temporary; // being written, renamed over m_path at finish()
    std::string m_Target; // what the temporary file replaces
    int m_Fd = -1;
    bool m_OwnFd = false;
    bool m_Begun = false;
    bool m_Failed = false; // a file is given up for good
    std::string m_Held;
    std::optional<std::string> m_Error;
};

// The descriptor of this process that `path` names, through /dev/stdout,
// /dev/fd/N, /proc/self/fd/N or links to them; -1 for any other path.
int DescriptorNamed(std::string path);

} // namespace mozarina
