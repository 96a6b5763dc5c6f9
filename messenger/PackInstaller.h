// Installing an emoticon pack as a smiley theme of the Linux messengers: the
// pack (a .tar.gz or .zip holding one folder with a Pidgin "theme" file and its
// images) is unpacked into a staging folder beside the first destination
// (PackArchive.h), checked (PackTheme.h), copied into a staging folder beside
// every other destination and moved into place with one rename per
// destination. Pack archives are untrusted: nothing is written outside the
// staging folders, sizes and counts are capped, and a failure leaves the
// destinations as they were. This header includes those of the steps and of
// the shared error type (PackError.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "messenger/ComBase.h"
#include "messenger/PackArchive.h"
#include "messenger/PackDownload.h"
#include "messenger/PackError.h"
#include "messenger/PackTheme.h"

namespace vex {

// The failure code the installer reports for a cause.
HRESULT PackErrorCode(TPackError kind);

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
// maxBytes. Raises EPackError(Download) or EPackError(TooLarge); another
// std::exception from it is reported as EPackError(Download).
using TPackDownloader = std::function<void(const std::string& url, const std::string& destFile, int64_t maxBytes)>;

struct TPackInstallOptions {
    std::string Home;            // empty: HomeFolder()
    TPackDownloader Downloader;  // empty: HttpDownload (libcurl, PackDownload.h)
    TDownloadTimeouts Timeouts;  // for HttpDownload; unused with a Downloader
    TPackLimits Limits;
};

// Installs an archive file into every root (created when missing): removes
// staging folders that killed installations left, unpacks the archive into a
// staging folder beside the first root, checks the theme and rewrites its theme
// file in the plain form (ThemeFileText), copies it into a staging folder
// beside every other root, then renames each into <root>/<folder>, atomically
// replacing a theme of the same folder where the file system can exchange two
// names (elsewhere the old theme is moved aside first). On failure no
// destination changes (those already renamed are put back) and the staging
// folders are removed.
TThemeInfo InstallPackFile(const std::string& archiveFile, const std::vector<std::string>& roots,
                           const TPackLimits& limits = {});

// Downloads the pack at url into a staging folder beside the first theme root
// of the home folder, then installs it into the theme roots as InstallPackFile
// does.
TThemeInfo DownloadAndInstallPack(const std::string& url, const TPackInstallOptions& options);

}  // namespace vex
