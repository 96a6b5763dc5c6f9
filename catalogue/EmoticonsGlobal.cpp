#include "catalogue/EmoticonsGlobal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Conversion.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/StringList.h"

namespace vex {

TGlobal* Global = nullptr;

std::string ExecutableDirectory() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return "./";
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            size_t slash = path.rfind('/');
            return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
        }
        if (buf.size() >= (1u << 20)) return "./";
        buf.resize(buf.size() * 2);
    }
}

namespace {

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the name exists in any form (a dangling link too), so that nothing
// the user has is ever replaced.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The portable layout: a regular, writable Config.ini in a writable folder.
bool IsPortableFolder(const std::string& dir) {
    struct stat st {};
    const std::string ini = dir + "Config.ini";
    return ::stat(ini.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(ini.c_str(), W_OK) == 0 &&
           ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the regular file from to the name to when to does not exist. The copy
// is written under a temporary name and then hard-linked into place, which fails
// rather than replace a file that appeared meanwhile; an interrupted copy never
// leaves a partial file under the real name.
void SeedFile(const std::string& from, const std::string& to) {
    if (Exists(to)) return;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    const std::string temp = to + ".seed-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    bool ok = out >= 0;
    if (ok) {
        std::vector<char> buf(64 * 1024);
        for (;;) {
            ssize_t n = ::read(in, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (!WriteAll(out, buf.data(), static_cast<size_t>(n))) {
                ok = false;
                break;
            }
        }
        if (::close(out) != 0) ok = false;
        if (ok) ::link(temp.c_str(), to.c_str());  // EEXIST: the user's file stays
        ::unlink(temp.c_str());
    }
    ::close(in);
}

// Copies what dest lacks from the folder from, recursively. Links inside the
// defaults are not followed into folders, so the depth is that of the real tree.
void SeedTree(const std::string& from, const std::string& to, int depth) {
    struct stat st {};
    if (depth > 16 || ::lstat(from.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        SeedFile(from, to);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    if (!Exists(to) && ::mkdir(to.c_str(), 0777) != 0) return;
    if (!IsDirectory(to)) return;  // the user has a file of that name: leave it
    std::vector<std::string> names;
    if (DIR* d = ::opendir(from.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    for (const auto& name : names) SeedTree(from + "/" + name, to + "/" + name, depth + 1);
}

}  // namespace

void SeedProgramFolder(const std::string& defaults, const std::string& dest) {
    const std::string from = WithSlash(defaults);
    const std::string to = WithSlash(dest);
    for (const char* entry : ProgramFolderEntries) SeedTree(from + entry, to + entry, 0);
}

std::string UserDataDirectory() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return WithSlash(xdg) + "vexamo/";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty()) return "";
    return WithSlash(home) + ".local/share/vexamo/";
}

std::string ProgramDirectory(const std::string& exeDir, const std::string& userDir) {
    const std::string exe = WithSlash(exeDir.empty() ? "./" : exeDir);
    if (IsPortableFolder(exe) || userDir.empty()) return exe;
    const std::string user = WithSlash(userDir);
    // Create the per-user folder with its parents (~/.local/share may not exist
    // yet), private to the user as data folders are.
    for (size_t slash = user.find('/', 1); slash != std::string::npos; slash = user.find('/', slash + 1))
        ::mkdir(user.substr(0, slash).c_str(), 0700);
    // The installed defaults live in <prefix>/share/vexamo beside <prefix>/bin; a
    // portable folder that cannot be written (read-only media) is its own default.
    const std::string installed = exe + "../share/vexamo/";
    if (IsDirectory(installed))
        SeedProgramFolder(installed, user);
    else if (Exists(exe + "Config.ini"))
        SeedProgramFolder(exe, user);
    return user;
}

std::string ProgramDirectory() {
    return ProgramDirectory(ExecutableDirectory(), UserDataDirectory());
}

TGlobal::TGlobal() {
    Init(ProgramDirectory());
}

TGlobal::TGlobal(const std::string& programDir) {
    Init(programDir);
}

void TGlobal::Init(const std::string& programDir) {
    std::string dir = programDir.empty() ? "./" : programDir;
    if (dir.back() != '/') dir += '/';
    ConfigFile = dir + "Config.ini";
    AppPath = dir;
    ReadSettings();
    SkinPath = AppPath + "Skins/" + SkinFile;
    ImagePath = AppPath + "image/";
    // The stored total is not used: the running total comes from the catalogue load.
    CurrentWinks = 0;
}

void TGlobal::ReadSettings() {
    TIniFile ini(ConfigFile);
    CurrentWinks = ini.ReadInteger("Config", "CurrentWinks", 0);
    SkinFile = ini.ReadString("Config", "SkinFile", "MacOS.skn");
    UpdateServer = Trim(ini.ReadString("Config", "UpdateServer", DefaultUpdateServer));
    if (UpdateServer.empty()) UpdateServer = DefaultUpdateServer;
    UpdateKey = Trim(ini.ReadString("Config", "UpdateKey", ""));
}

void TGlobal::WriteSettings() {
    TIniFile ini(ConfigFile);
    ini.WriteInteger("Config", "CurrentWinks", CurrentWinks);
    ini.WriteString("Config", "SkinFile", SkinFile);
}

int TGlobal::ReadCountFile(const std::string& path, int& count, TStringList& list) {
    try {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxCountFileSize)
            throw EFOpenError("Cannot open file \"" + path + "\"");
        list.LoadFromFile(path);
        count = StrToInt(list[0]);
        list.Delete(0);
        return 0;
    } catch (const std::exception&) {
        count = 0;
        return -1;
    }
}

int TGlobal::FindFromEnd(const std::string& c, const std::string& s) {
    if (c.empty()) return -1;
    const size_t n = s.size();
    for (size_t p = n; p >= 1; --p)
        if (s[p - 1] == c[0]) return static_cast<int>(n - p + 1);
    return -1;
}

namespace {

// A name is safe as a file in the image folder when it is not empty, holds no
// "/" and no control characters (NUL included) and is of a sensible length.
bool IsSafeBaseName(const std::string& base) {
    if (base.empty() || base.size() > 200) return false;
    for (unsigned char ch : base)
        if (ch < 0x20 || ch == 0x7F || ch == '/') return false;
    return true;
}

// 64-bit FNV-1a: stable across runs and builds, unlike std::hash.
uint64_t Fnv1a64(const std::string& s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char ch : s) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string TGlobal::FileNameFromUrl(const std::string& url) {
    const int a = FindFromEnd("/", url);
    const int b = FindFromEnd(".", url);
    const int n = static_cast<int>(url.size());
    // The name is the last path segment without its extension, plus ".gif". For
    // the URLs this was designed for (a "/", and the last "." after it) that is
    // the text between the last "/" and the last ".".
    if (a != -1) {
        const std::string segment = url.substr(static_cast<size_t>(n - a + 1));
        const std::string base = (b != -1 && b < a) ? segment.substr(0, static_cast<size_t>(a - b - 1)) : segment;
        if (IsSafeBaseName(base)) return base + ".gif";
    }
    // Anything else gets a stable name of its own made from the whole URL.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a64(url)));
    return std::string("url-") + hex + ".gif";
}

}  // namespace vex
