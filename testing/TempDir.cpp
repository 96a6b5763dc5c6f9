/*
 * Gives each test a unique folder made by mkdtemp under the system temporary folder, keeps its
 * path with a trailing slash, and removes it recursively on destruction. Write and Read append
 * names to that path and pass them to WriteFile and ReadFile.
 */
#include "testing/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "testing/Files.h"

namespace vex::test {

TTempDir::TTempDir(const std::string& tag) {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    // Falls back to /tmp when the system temporary folder cannot be found.
    if (ec || base.empty()) base = "/tmp";
    if (base.back() != '/') base += '/';
    std::string templ = base + "vexamo-" + tag + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so templ then names the created folder.
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a folder like " + templ + ": " + std::strerror(errno));
    FPath = templ + "/";
}

TTempDir::~TTempDir() {
    // Folders a test made read-only are opened up again so that they can go.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(FPath, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // Symlinks are skipped so that permissions are not added to the folders they point at.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // Errors are ignored so the destructor never throws.
    std::filesystem::remove_all(FPath, ec);
}

std::string TTempDir::Write(const std::string& name, const std::string& bytes) const {
    WriteFile(FPath + name, bytes);
    return FPath + name;
}

std::string TTempDir::Read(const std::string& name) const {
    return ReadFile(FPath + name);
}

}  // namespace vex::test
