/*
 * Starts child processes for tests, either a program through posix_spawnp with redirected standard
 * streams or a function in a fork, and tracks each one by its pid. Running and Wait reap the
 * process and cache its wait status in FEnded and FStatus, which ExitCode reads. Stop and Kill
 * build on them, and the destructor stops the process before closing the read end of the output
 * pipe. A moved-from object keeps no pid or pipe, so its destructor neither stops nor closes
 * anything.
 */
#include "testing/Child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "testing/Files.h"

extern char** environ;

namespace vex::test {

TChild::TChild(const std::vector<std::string>& argv, const TChildOptions& options) {
    if (argv.empty()) return;
    int out[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of other children; the dup2 onto descriptor 1 gives
    // this child an inheritable copy. A failed pipe leaves Started() false.
    if (options.PipeStdout && ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.Stdin.empty()) posix_spawn_file_actions_addopen(&actions, 0, options.Stdin.c_str(), O_RDONLY, 0);
    if (options.PipeStdout)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else if (!options.Stdout.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.Stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The file actions run in the order added, so duplicating 1 onto 2 copies the already
    // redirected standard output.
    if (options.StderrToStdout)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (!options.Stderr.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.Stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args, envs;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (options.Env) {
        for (const auto& e : *options.Env) envs.push_back(const_cast<char*>(e.c_str()));
        envs.push_back(nullptr);
    }
    pid_t pid = -1;
    const int spawned =
        ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), options.Env ? envs.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end in every case, so ReadOutput sees end of file once the child
    // closes its copies.
    if (options.PipeStdout) {
        ::close(out[1]);
        if (spawned == 0)
            FOut = out[0];
        else
            ::close(out[0]);
    }
    if (spawned == 0) FPid = pid;
}

TChild TChild::Fork(const std::function<int()>& fn) {
    TChild child;
    const pid_t pid = ::fork();
    // _exit ends the fork without running the test process's atexit handlers or static
    // destructors; an exception from fn leaves code at 125.
    if (pid == 0) {
        int code = 125;
        try {
            code = fn();
        } catch (...) {}
        ::_exit(code);
    }
    if (pid > 0) child.FPid = pid;
    return child;
}

TChild::TChild(TChild&& other) noexcept
    : FPid(other.FPid), FEnded(other.FEnded), FStatus(other.FStatus), FOut(other.FOut) {
    other.FPid = -1;
    other.FOut = -1;
}

TChild::~TChild() {
    Stop();
    if (FOut >= 0) ::close(FOut);
}

bool TChild::Running() {
    if (FPid <= 0 || FEnded) return false;
    int status = 0;
    pid_t r;
    // WNOHANG polls without blocking; once the pid is reaped, FEnded stops further waitpid calls
    // on it.
    while ((r = ::waitpid(FPid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (r == FPid) {
        FEnded = true;
        FStatus = status;
    }
    return !FEnded;
}

bool TChild::Wait(int ms) {
    if (FPid <= 0) return false;
    if (ms < 0) {
        if (!FEnded) {
            int status = 0;
            pid_t r;
            while ((r = ::waitpid(FPid, &status, 0)) < 0 && errno == EINTR) {}
            FEnded = true;
            FStatus = r == FPid ? status : 0;
        }
        return true;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Timed waits poll every 5 ms until Running reports the end or the deadline passes.
    while (Running()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int TChild::ExitCode() const {
    if (FPid <= 0 || !FEnded || !WIFEXITED(FStatus)) return -1;
    return WEXITSTATUS(FStatus);
}

void TChild::Stop() {
    if (FPid <= 0 || !Running()) return;
    ::kill(FPid, SIGTERM);
    if (!Wait(3000)) Kill();
}

void TChild::Kill() {
    if (FPid <= 0 || !Running()) return;
    ::kill(FPid, SIGKILL);
    Wait();
}

std::string TChild::ReadOutput() {
    std::string text;
    if (FOut < 0) return text;
    char buffer[4096];
    // Reads to end of file, retrying on EINTR and stopping on other errors; the descriptor is
    // closed afterwards, so a second call returns empty.
    for (ssize_t n; (n = ::read(FOut, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(FOut);
    FOut = -1;
    return text;
}

int RunInChild(const std::function<int()>& fn) {
    TChild child = TChild::Fork(fn);
    child.Wait();
    return child.ExitCode();
}

std::string RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& errFile) {
    TChildOptions options;
    // Cleared, so the child shares the test's own standard input.
    options.Stdin.clear();
    options.PipeStdout = true;
    options.Stderr = errFile;
    options.Env = env;
    TChild child(argv, options);
    if (!child.Started()) throw std::runtime_error("cannot start " + (argv.empty() ? std::string() : argv[0]));
    // The output is read before waiting, so a child that fills the pipe cannot block while the
    // test waits for it.
    const std::string text = child.ReadOutput();
    child.Wait();
    if (child.ExitCode() != 0) throw std::runtime_error(argv[0] + " failed: " + ReadFile(errFile));
    return text;
}

}  // namespace vex::test
