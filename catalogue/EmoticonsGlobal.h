// TGlobal: the program's one settings object. It knows the program directory and
// the files and folders in it, reads and writes "Config.ini", holds the
// emoticon total of the loaded catalogue, and offers the small helpers that the
// catalogue update uses (count file, preview file names).
#pragma once

#include <string>

#include "platform/Component.h"

namespace vex {

class TStringList;

class TGlobal : public TObject {
public:
    // Uses the program directory of the running executable (ProgramDirectory()).
    TGlobal();
    // Uses programDir as the program directory (a trailing "/" is added when missing).
    explicit TGlobal(const std::string& programDir);
    std::string ClassName() const override { return "TGlobal"; }

    std::string ConfigFile;  // AppPath + "Config.ini"
    std::string AppPath;     // program directory, ending in "/"
    int CurrentWinks = 0;    // emoticon total of the loaded catalogue
    std::string SkinFile;    // skin file name inside "Skins/"
    std::string SkinPath;    // AppPath + "Skins/" + SkinFile
    std::string ImagePath;   // AppPath + "image/"
    // Base address of the update server ("http://host[:port][/prefix]"); from
    // "Config.ini" key "UpdateServer", DefaultUpdateServer when absent or blank.
    std::string UpdateServer;
    static constexpr const char* DefaultUpdateServer = "http://www.vexamo.example";
    // Public key that signs the update server's manifest: "Config.ini" key
    // "UpdateKey", the base64 line minisign prints. Empty: updates are not checked.
    std::string UpdateKey;

    // Fills CurrentWinks, SkinFile, UpdateServer and UpdateKey from the settings file;
    // defaults when the file or a key is missing or unreadable.
    void ReadSettings();
    // Writes CurrentWinks and SkinFile into section "Config", keeping every other
    // line of the file (UpdateServer and UpdateKey included). Raises when the file cannot be written.
    void WriteSettings();

    // Reads a count file: the first line is the total, the others stay in list.
    // Returns 0, or -1 with count 0 on any failure (a file larger than
    // MaxCountFileSize or not a regular file included).
    int ReadCountFile(const std::string& path, int& count, TStringList& list);
    // Local preview file name for an image URL: the URL's last path segment (the
    // text after its last "/") without its extension (from the segment's last
    // "." on), plus ".gif"; a segment without a "." is taken whole. A URL
    // without a "/", or whose segment gives an empty name, one longer than 200
    // bytes or one with a control character, gets "url-<16 hex digits>.gif",
    // the FNV-1a hash of the whole URL: stable and distinct per URL.
    std::string FileNameFromUrl(const std::string& url);
    // Position of the character c counted from the end of s (last character = 1),
    // or -1 when absent.
    int FindFromEnd(const std::string& c, const std::string& s);

    // Count files larger than this are refused.
    static constexpr long long MaxCountFileSize = 16LL * 1024 * 1024;

private:
    void Init(const std::string& programDir);
};

// The program's settings object; created by the program body (tests create their own).
extern TGlobal* Global;

// Directory of the running executable, ending in "/".
std::string ExecutableDirectory();

// The folder in which the program keeps its files, ending in "/". It is the
// executable's folder when that holds a writable Config.ini and is writable itself
// (the portable layout). Otherwise it is the per-user folder (UserDataDirectory()),
// created when missing and seeded with what it lacks from the installed defaults,
// <exe dir>/../share/vexamo/ (or the executable's folder, when only that holds
// the files).
std::string ProgramDirectory();
// The same decision for a given executable folder and per-user folder.
std::string ProgramDirectory(const std::string& exeDir, const std::string& userDir);

// $XDG_DATA_HOME/vexamo/ when XDG_DATA_HOME is an absolute path, otherwise
// $HOME/.local/share/vexamo/ (HOME from the password database when unset);
// empty when no home folder is known.
std::string UserDataDirectory();

// The files and folders that make up a program folder's defaults.
inline constexpr const char* ProgramFolderEntries[] = {"Config.ini", "EmoticonsList.dat", "image", "Skins"};

// Copies into dest whatever of ProgramFolderEntries (folders recursively) it
// lacks from defaults. An entry dest already has, file or folder, is never
// replaced; each file appears complete or not at all. Errors are swallowed: a
// file that could not be copied is simply missing.
void SeedProgramFolder(const std::string& defaults, const std::string& dest);

}  // namespace vex
