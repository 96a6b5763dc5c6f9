#include "messenger/PackInstaller.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "messenger/MessengerContentInstallerLibrary_TLB.h"
#include "messenger/PackSupport.h"

namespace vex {

using namespace pack;

HRESULT PackErrorCode(TPackError kind) {
    switch (kind) {
    case TPackError::Download: return MSGR_E_DOWNLOAD;
    case TPackError::TooLarge: return MSGR_E_TOOLARGE;
    case TPackError::NotAPack: return MSGR_E_NOTAPACK;
    case TPackError::UnsafeEntry: return MSGR_E_UNSAFEENTRY;
    case TPackError::BadTheme: return MSGR_E_BADTHEME;
    case TPackError::BadImage: return MSGR_E_BADIMAGE;
    case TPackError::CannotWrite: return MSGR_E_CANNOTWRITE;
    }
    return E_FAIL;
}

// ---- installing

namespace fs = std::filesystem;

std::vector<std::string> ThemeRoots(const std::string& home) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return {h + "/.purple/smileys", h + "/.local/share/emoticons"};
}

std::string HomeFolder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

namespace {

constexpr std::string_view kStagingPrefix = ".vexamo-staging-";

// A private folder beside a destination, removed with everything in it. While
// it exists its creator holds an exclusive lock on it, so that the clean-up of
// folders left by a killed installation never takes one that is in use.
class TStaging {
public:
    explicit TStaging(const std::string& root) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) Fail(TPackError::CannotWrite, "cannot create " + Quote(root) + ": " + ec.message());
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::string templ = root + "/" + std::string(kStagingPrefix) + "XXXXXX";
            if (!::mkdtemp(templ.data()))
                Fail(TPackError::CannotWrite,
                     "cannot create a staging folder in " + Quote(root) + ": " + ErrnoText(errno));
            FPath = templ;
            FLock.Reset(::open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (FLock.Get() < 0 || ::flock(FLock.Get(), LOCK_EX) != 0)
                Fail(TPackError::CannotWrite, "cannot lock the staging folder: " + ErrnoText(errno));
            // A clean-up may have taken the folder between its creation and
            // the lock: then it is gone (or another folder has its name).
            struct stat held, named;
            if (::fstat(FLock.Get(), &held) == 0 && ::lstat(FPath.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return;
            FLock.Reset();
            FPath.clear();
        }
        Fail(TPackError::CannotWrite, "cannot keep a staging folder in " + Quote(root));
    }
    ~TStaging() {
        std::error_code ec;
        if (!FPath.empty()) fs::remove_all(FPath, ec);  // does not follow symbolic links
    }
    TStaging(const TStaging&) = delete;
    TStaging& operator=(const TStaging&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
    TFd FLock;  // released after the folder is gone
};

// The names TStaging makes: the prefix and mkdtemp's six letters or digits.
bool IsStagingName(std::string_view name) {
    if (name.size() != kStagingPrefix.size() + 6 || name.substr(0, kStagingPrefix.size()) != kStagingPrefix)
        return false;
    for (char c : name.substr(kStagingPrefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Copies the regular files of a checked theme folder into a new folder.
void CopyThemeFolder(const std::string& from, const std::string& to) {
    if (::mkdir(to.c_str(), 0755) != 0)
        Fail(TPackError::CannotWrite, "cannot create " + Quote(to) + ": " + ErrnoText(errno));
    TFd src(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    TFd dst(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (src.Get() < 0 || dst.Get() < 0) Fail(TPackError::CannotWrite, "cannot open the staging folders");
    std::error_code ec;
    std::vector<char> buffer(64 * 1024);
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        const std::string name = entry.path().filename().string();
        TFd in(::openat(src.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        TFd out(::openat(dst.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.Get() < 0) Fail(TPackError::CannotWrite, "cannot create " + Quote(name) + ": " + ErrnoText(errno));
        for (;;) {
            ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail(TPackError::CannotWrite, "cannot read " + Quote(name) + ": " + ErrnoText(errno));
            if (n == 0) break;
            if (!WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n)))
                Fail(TPackError::CannotWrite, "cannot write " + Quote(name) + ": " + ErrnoText(errno));
        }
        if (!out.Close()) Fail(TPackError::CannotWrite, "cannot write " + Quote(name) + ": " + ErrnoText(errno));
    }
    if (ec) Fail(TPackError::CannotWrite, "cannot list the theme folder: " + ec.message());
}

// Replaces the theme file of a checked folder with its plain form, the one
// every messenger reads alike.
void WriteThemeFile(const std::string& folder, const TThemeInfo& info) {
    const std::string text = ThemeFileText(info);
    TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.Get() < 0 || (::unlinkat(dir.Get(), "theme", 0) != 0 && errno != ENOENT))
        Fail(TPackError::CannotWrite, "cannot replace the theme file: " + ErrnoText(errno));
    TFd out(::openat(dir.Get(), "theme", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.Get() < 0 || !WriteAll(out.Get(), text.data(), text.size()) || !out.Close())
        Fail(TPackError::CannotWrite, "cannot write the theme file: " + ErrnoText(errno));
}

// One theme moved into place: where it came from and where the theme it
// replaced now lives (empty when there was none).
struct TPublished {
    std::string Staged, Target, Old;
};

TPublished Publish(const std::string& staged, const std::string& target) {
    TPublished p{staged, target, {}};
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return p;
    int e = errno;
    if (e == EEXIST) {
        // Swap the new theme with the old one in one step; the old one ends
        // up in staging and is removed with it.
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            p.Old = staged;
            return p;
        }
        e = errno;
    }
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
        // File systems without exchange: move the old theme aside, then the new one in.
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0) {
            std::string aside = staged + ".old";
            if (::rename(target.c_str(), aside.c_str()) != 0)
                Fail(TPackError::CannotWrite, "cannot replace " + Quote(target) + ": " + ErrnoText(errno));
            p.Old = aside;
        }
        if (::rename(staged.c_str(), target.c_str()) == 0) return p;
        e = errno;
        if (!p.Old.empty()) ::rename(p.Old.c_str(), target.c_str());
    }
    Fail(TPackError::CannotWrite, "cannot move the theme into " + Quote(target) + ": " + ErrnoText(e));
}

// Puts back what a Publish changed.
void Unpublish(const TPublished& p) {
    const std::string removed = p.Staged + ".rollback";
    if (::rename(p.Target.c_str(), removed.c_str()) != 0) return;
    if (!p.Old.empty()) ::rename(p.Old.c_str(), p.Target.c_str());
}

TThemeInfo InstallStaged(TStaging& first, const std::string& archiveFile, const std::vector<std::string>& roots,
                         const TPackLimits& limits) {
    const std::string unpacked = first.Path() + "/unpacked";
    if (::mkdir(unpacked.c_str(), 0700) != 0)
        Fail(TPackError::CannotWrite, "cannot create the staging folder: " + ErrnoText(errno));
    const std::string folder = ExtractPack(archiveFile, unpacked, limits);
    const std::string checked = unpacked + "/" + folder;
    TThemeInfo info = CheckThemeFolder(checked);
    WriteThemeFile(checked, info);

    // Every destination gets a complete copy beside it before anything moves.
    std::vector<std::unique_ptr<TStaging>> others;
    std::vector<std::string> staged{checked};
    for (size_t i = 1; i < roots.size(); ++i) {
        others.push_back(std::make_unique<TStaging>(roots[i]));
        const std::string copy = others.back()->Path() + "/" + folder;
        CopyThemeFolder(checked, copy);
        staged.push_back(copy);
    }
    CheckPackInstallationsCancelled();
    std::vector<TPublished> done;
    try {
        for (size_t i = 0; i < roots.size(); ++i) done.push_back(Publish(staged[i], roots[i] + "/" + folder));
    } catch (...) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) Unpublish(*it);
        throw;
    }
    return info;
}

}  // namespace

void RemoveLeftoverStaging(const std::string& root) {
    TFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) return;
    const int listFd = ::fcntl(dir.Get(), F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> list(::fdopendir(listFd), &::closedir);
    if (!list) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(list.get()))
        if (IsStagingName(e->d_name)) names.emplace_back(e->d_name);
    for (const auto& name : names) {
        struct stat st;
        if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            // A link (or anything else) under a staging name goes, never what it points to.
            ::unlinkat(dir.Get(), name.c_str(), 0);
            continue;
        }
        TFd folder(::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.Get() < 0) continue;
        // Locked: a running installation, of this process or another, owns it.
        if (::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code ec;
        fs::remove_all(root + "/" + name, ec);  // removes links inside, never follows them
    }
}

TThemeInfo InstallPackFile(const std::string& archiveFile, const std::vector<std::string>& roots,
                           const TPackLimits& limits) {
    if (roots.empty()) Fail(TPackError::CannotWrite, "no theme folder to install into");
    for (const auto& root : roots) RemoveLeftoverStaging(root);
    TStaging first(roots[0]);
    return InstallStaged(first, archiveFile, roots, limits);
}

TThemeInfo DownloadAndInstallPack(const std::string& url, const TPackInstallOptions& options) {
    const std::string home = options.Home.empty() ? HomeFolder() : options.Home;
    if (home.empty()) Fail(TPackError::CannotWrite, "no home folder");
    const std::vector<std::string> roots = ThemeRoots(home);
    for (const auto& root : roots) RemoveLeftoverStaging(root);
    TStaging first(roots[0]);
    const std::string file = first.Path() + "/pack.download";
    CheckPackInstallationsCancelled();
    try {
        if (options.Downloader)
            options.Downloader(url, file, options.Limits.MaxPackBytes);
        else
            HttpDownload(url, file, options.Limits.MaxPackBytes, options.Timeouts);
    } catch (const EPackError&) {
        throw;
    } catch (const std::exception& e) {
        Fail(TPackError::Download, std::string("download of ") + Quote(url) + " failed: " + e.what());
    }
    return InstallStaged(first, file, roots, options.Limits);
}

}  // namespace vex
