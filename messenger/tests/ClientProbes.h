// Asking the real messengers what they make of an installed theme: KDE's
// emoticon framework through the kemoticons_probe program (tests/kemoticons),
// and Pidgin through tests/pidgin/pidgin_probe.py, each with a test home as
// its whole environment.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "messenger/tests/PackFixtures.h"
#include "testing/Child.h"

namespace vex::test {

// The KEmoticons probe's lines for the theme folder `theme` of the emoticons
// root under home ($XDG_DATA_HOME/emoticons): "theme", name, count, then one
// "smiley" line per shortcut with the image it belongs to and the image it
// turns into.
inline std::string AskKEmoticons(const std::string& home, const std::string& theme) {
    const std::string runtime = home + "/run";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    return RunProgram({VEXAMO_KEMOTICONS_PROBE, theme},
                      {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "QT_QPA_PLATFORM=offscreen", "HOME=" + home,
                       "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CONFIG_HOME=" + home + "/.config",
                       "XDG_CACHE_HOME=" + home + "/.cache", "XDG_RUNTIME_DIR=" + runtime},
                      home + "/kemoticons.err");
}

// How many images of each test colour (the images a.gif ... h.gif of
// tests/data) Pidgin shows for `message` with the smiley theme named
// themeName chosen, which lies in home's .purple/smileys.
inline std::map<std::string, int> AskPidgin(const std::string& home, const std::string& themeName,
                                            const std::string& message) {
    const std::string out =
        RunProgram({"/usr/bin/python3", std::string(VEXAMO_SOURCE_DIR) + "/messenger/tests/pidgin/pidgin_probe.py",
                    home, themeName, message},
                   {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"}, home + "/pidgin.err");
    std::map<std::string, int> seen;
    std::istringstream lines(out);
    std::string colour;
    int count = 0;
    while (lines >> colour >> count) seen[colour] = count;
    return seen;
}

}  // namespace vex::test
