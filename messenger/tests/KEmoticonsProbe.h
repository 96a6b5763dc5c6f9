// Asking KDE's emoticon framework what it reads from an installed theme: runs
// the kemoticons_probe program (tests/kemoticons) with a test home as its
// whole environment and returns its lines.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "messenger/tests/PackFixtures.h"

namespace vex::test {

// The probe's lines for the theme folder `theme` of the emoticons root under
// home ($XDG_DATA_HOME/emoticons): "theme", name, count, then one "smiley"
// line per shortcut with the image it belongs to and the image it turns into.
inline std::string AskKEmoticons(const std::string& home, const std::string& theme) {
    const std::string runtime = home + "/run";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::string command = "env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen HOME='" + home +
                                "' XDG_DATA_HOME='" + home + "/.local/share' XDG_CONFIG_HOME='" + home +
                                "/.config' XDG_CACHE_HOME='" + home + "/.cache' XDG_RUNTIME_DIR='" + runtime + "' '" +
                                VEXAMO_KEMOTICONS_PROBE + "' '" + theme + "' 2>'" + home + "/probe.err'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start the KEmoticons probe");
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the KEmoticons probe failed: " + ReadFile(home + "/probe.err"));
    return out;
}

}  // namespace vex::test
