// Asking the real messengers what they make of an installed theme: KDE's
// emoticon framework through the kemoticons_probe program (tests/kemoticons),
// and Pidgin through tests/pidgin/pidgin_probe.py, each with a test home as
// its whole environment.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "messenger/tests/PackFixtures.h"

extern char** environ;

namespace vex::test {

// Runs argv[0] (a path) with the given environment only; returns its standard
// output, its standard error going to errFile. Throws when it cannot start or
// does not exit with 0.
inline std::string RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& errFile) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args, envs;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envs.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envs.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envs.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed: " + ReadFile(errFile));
    return text;
}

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
