// Installing an emoticon pack as a smiley theme of the Linux messengers: the
// pack (a .tar.gz or .zip holding one folder with a Pidgin "theme" file and its
// images) is unpacked into a staging folder beside each destination, checked,
// and moved into place with one rename per destination. Pack archives are
// untrusted: nothing is written outside the staging folder, sizes and counts are
// capped, and a failure leaves the destinations as they were.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "messenger/ComBase.h"
#include "messenger/PackDownload.h"
#include "platform/Exceptions.h"

namespace vex {

enum class TPackError { Download, TooLarge, NotAPack, UnsafeEntry, BadTheme, BadImage, CannotWrite };

// One failed installation: the cause, and a readable line for the log.
class EPackError : public Exception {
public:
    EPackError(TPackError kind, std::string message) : Exception(std::move(message)), FKind(kind) {}
    TPackError Kind() const { return FKind; }

private:
    TPackError FKind;
};

// The failure code the installer reports for a cause.
HRESULT PackErrorCode(TPackError kind);

struct TPackLimits {
    int64_t MaxPackBytes = 20 << 20;    // the archive file itself
    int MaxEntries = 2000;              // archive entries, folders included
    int64_t MaxFileBytes = 4 << 20;     // one unpacked file
    int64_t MaxTotalBytes = 50 << 20;   // all unpacked files together
};

// ---- unpacking

// Unpacks an archive (.tar.gz or .zip, told apart by their first bytes) into
// the existing empty folder `into`, accepting only regular files and folders no
// deeper than <folder>/<file>, all inside one top-level folder. Returns that
// folder's name. Raises EPackError (TooLarge, NotAPack, UnsafeEntry, CannotWrite).
std::string ExtractPack(const std::string& archiveFile, const std::string& into, const TPackLimits& limits = {});
// The same for an archive held in memory.
std::string ExtractPackMemory(const void* data, size_t size, const std::string& into,
                              const TPackLimits& limits = {});

// ---- theme check

struct TThemeSmiley {
    std::string Image;
    std::vector<std::string> Shortcuts;
    bool Hidden = false;
    std::string Section = "default";  // the section it is listed in
};

struct TThemeInfo {
    std::string Name, Description, Icon, Author;
    // Smileys of every section, section by section: first the DefaultCount
    // smileys of [default], then those of the other sections.
    std::vector<TThemeSmiley> Smileys;
    int DefaultCount = 0;
};

// Parses a theme file (Pidgin's smiley theme format) and checks it: valid
// UTF-8, lines under 255 bytes, tokens of at most 63 bytes, non-empty Name
// (not "none"), Description and Author, a [default] section with at least one
// smiley, image names that are bare file names. The result is what both
// Pidgin and KDE's emoticon framework will read from ThemeFileText: sections
// of the same name are one section ("default" in any case), lines naming the
// same image of a section are one smiley, a shortcut counts only for the first
// smiley of its section that names it, and shortcuts with a backslash (an
// escape to Pidgin, a plain character to KDE) are left out. Raises
// EPackError(BadTheme), also for a smiley left without a shortcut and for an
// image name that the two read differently.
TThemeInfo ParseThemeFile(const std::string& text);

// The theme file in the plain form both messengers parse alike: no byte order
// mark, the header keys as Key=value (Pidgin ignores "Name = x" and a header
// after a byte order mark), then each section once, [default] first and in
// lower case (Pidgin's [Default] is a protocol section), one smiley a line as
// ["! "]image shortcut... with single spaces (Pidgin's hidden mark is "! "
// exactly), no indentation (KDE drops indented lines), LF line ends, no
// comments.
std::string ThemeFileText(const TThemeInfo& info);

// Whether the bytes are an image the messengers can show: a GIF whose block
// structure holds at least one complete image, or a PNG or JPEG by signature.
bool IsImageData(const uint8_t* data, size_t size);

// Checks an unpacked theme folder: its "theme" file and every image it names
// (Icon included), which must be regular files in the folder. Raises
// EPackError(BadTheme, BadImage).
TThemeInfo CheckThemeFolder(const std::string& folder);

// ---- cancelling

// Asks every running installation to stop at its next step (the program is
// closing); false clears the request again.
void SetPackInstallationsCancelled(bool cancelled);
bool PackInstallationsCancelled();
// Raises EPackError(Download) when installations have been cancelled.
void CheckPackInstallationsCancelled();

// ---- installing

// Folders receiving themes under a home folder: Pidgin's smileys and KDE's emoticons.
std::vector<std::string> ThemeRoots(const std::string& home);
// $HOME, or the user's home from the password database.
std::string HomeFolder();

// Removes what installations killed halfway left in a theme root: entries
// named exactly like the installer's staging folders (".vexamo-staging-" and
// six letters or digits) that no running installation holds. A symbolic link
// of such a name is removed as a link; nothing is followed. Every
// installation does this first for each of its roots.
void RemoveLeftoverStaging(const std::string& root);

// Downloads url into the file destFile (created or replaced), stopping beyond
// maxBytes. Raises EPackError(Download) or EPackError(TooLarge).
using TPackDownloader = std::function<void(const std::string& url, const std::string& destFile, int64_t maxBytes)>;

struct TPackInstallOptions {
    std::string Home;              // empty: HomeFolder()
    TPackDownloader Downloader;    // empty: the HTTP client
    TDownloadTimeouts Timeouts;    // for the HTTP client
    TPackLimits Limits;
};

// Installs an archive file into every root (created when missing): removes
// staging folders that killed installations left, unpacks the archive into a
// staging folder beside the first root, checks the theme and rewrites its theme
// file in the plain form (ThemeFileText), copies it into
// a staging folder beside every other root, then renames each into
// <root>/<folder>, atomically replacing a theme of the same folder. On failure
// no destination changes and the staging folders are removed.
TThemeInfo InstallPackFile(const std::string& archiveFile, const std::vector<std::string>& roots,
                           const TPackLimits& limits = {});

// Downloads the pack at url (into the staging folder) and installs it into the
// theme roots of the home folder.
TThemeInfo DownloadAndInstallPack(const std::string& url, const TPackInstallOptions& options);

}  // namespace vex
