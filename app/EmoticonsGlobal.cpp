#include "app/EmoticonsGlobal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/Services.h"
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

TGlobal::TGlobal() { Init(ExecutableDirectory()); }

TGlobal::TGlobal(const std::string& programDir) { Init(programDir); }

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

void ApplicationHandleException() {
    try {
        try {
            throw;
        } catch (const EAbort&) {
            // silent by design
        } catch (const std::exception& e) {
            ShowMessageBox(TMsgKind::Error, e.what());
        } catch (...) {
            ShowMessageBox(TMsgKind::Error, "Unknown error");
        }
    } catch (...) {
        // The handler itself must never let anything escape.
    }
}

}  // namespace vex
