// Checking the theme of an unpacked pack: parsing its "theme" file (Pidgin's
// smiley theme format) into what both Pidgin and KDE's emoticon framework will
// read, writing it back in the plain form both parse alike, and checking that
// every image it names is an image the messengers can show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "messenger/PackError.h"

namespace vex {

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
// UTF-8, lines under 255 bytes without control characters (tabs aside), tokens of at most 63 bytes, non-empty Name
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
// structure holds at least one complete image, a PNG whose header chunk gives
// a size, or a JPEG by its start marker.
bool IsImageData(const uint8_t* data, size_t size);

// Checks an unpacked theme folder: its "theme" file and every image it names
// (Icon included), which must be regular files in the folder. Raises
// EPackError(BadTheme, BadImage; NotAPack when the folder cannot be opened).
TThemeInfo CheckThemeFolder(const std::string& folder);

}  // namespace vex
