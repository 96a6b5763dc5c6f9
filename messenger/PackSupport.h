// Helpers that the pack installer's units share: raising EPackError, file
// descriptors closed on every path, complete writes, the checks a name from a
// pack must pass before it becomes a path component, and quoting of such names
// for messages.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "messenger/PackError.h"

namespace vex::pack {

[[noreturn]] inline void Fail(TPackError kind, const std::string& message) {
    throw EPackError(kind, message);
}

inline std::string ErrnoText(int e) {
    return std::strerror(e);
}

// Closes a file descriptor on every path.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    void Reset(int fd = -1) {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }
    // Closes and reports whether the close succeeded (delayed write errors).
    bool Close() {
        int fd = FFd;
        FFd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int FFd;
};

// Writes all size bytes, retrying after interruptions; false on a write error
// (the cause in errno).
bool WriteAll(int fd, const void* data, size_t size);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);

// A single safe path component: not empty, not "." or "..", no separators or
// control characters, valid UTF-8, at most 255 bytes.
bool IsSafeComponent(std::string_view c);

// The name in double quotes for a message: control characters as "?", at most
// 200 bytes followed by "..." when longer.
std::string Quote(std::string_view s);

}  // namespace vex::pack
