/*
 * Whole-file helpers for tests. ReadFile streams a file into a string and ReadBytes copies that
 * string into a byte vector. WriteFile writes to a unique mkstemp file beside the target, then
 * renames it over the name, so the new contents appear all at once.
 */
#include "testing/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vex::test {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // Folder creation errors are ignored here; a parent that could not be made shows up as mkstemp
    // failing below.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    // Written beside the name and renamed over it: a link under the name is
    // replaced, never written through.
    std::string tmp = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        // An interrupted write is retried. Zero or any other error ends the loop, and the short
        // off then fails the check below.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    // mkstemp creates the file as 0600; fchmod gives it the usual 0644.
    const bool written = off == bytes.size() && ::fchmod(fd, 0644) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // errno is saved first because unlink may overwrite it.
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
    }
}

}  // namespace vex::test
