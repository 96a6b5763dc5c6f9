// A child process for tests: a program (a server, a probe, a script) or a
// function run in a fork of the test. The object owns the process: it is
// stopped (SIGTERM, then SIGKILL) and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vex::test {

struct TChildOptions {
    // Files for the standard streams; "" leaves the test's own stream.
    std::string Stdin = "/dev/null";
    std::string Stdout = "/dev/null";
    std::string Stderr = "/dev/null";
    // Standard error into the same file or pipe as standard output (Stderr unused).
    bool StderrToStdout = false;
    // Standard output into a pipe the test reads with ReadOutput (Stdout unused).
    bool PipeStdout = false;
    // The whole environment ("NAME=value" entries); none: the test's own.
    std::optional<std::vector<std::string>> Env;
};

class TChild {
public:
    // Starts argv[0] (searched in PATH when it holds no '/') with the options.
    // A program that cannot be started leaves Started() false.
    explicit TChild(const std::vector<std::string>& argv, const TChildOptions& options = {});
    // Runs fn in a fork of the test; its result is the exit code (125 when it raised).
    static TChild Fork(const std::function<int()>& fn);
    ~TChild();
    TChild(TChild&& other) noexcept;
    TChild& operator=(TChild&&) = delete;
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Started() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    // True while the process has not ended (reaps it once it has).
    bool Running();
    // Waits for the end for at most ms milliseconds (< 0: without limit);
    // returns whether the process ended.
    bool Wait(int ms = -1);
    // The exit code once the process has exited; -1 while it runs, when it
    // was ended by a signal or never started.
    int ExitCode() const;
    // The wait status once the process has ended (0 before).
    int Status() const { return FStatus; }
    // SIGTERM, up to three seconds for the end, then SIGKILL; always reaps.
    void Stop();
    // SIGKILL and reap.
    void Kill();
    // Everything the child writes to the piped standard output, up to its end.
    std::string ReadOutput();

private:
    TChild() = default;
    pid_t FPid = -1;
    bool FEnded = false;
    int FStatus = 0;
    int FOut = -1;
};

// Runs fn in a fork of the test and waits for its end; returns the exit code
// (fn's result; -1 when the child did not exit normally).
int RunInChild(const std::function<int()>& fn);

// Runs argv to its end with exactly the environment env; returns its standard
// output, its standard error going to errFile. Raises std::runtime_error when
// it cannot start or does not exit with 0 (with errFile's text).
std::string RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& errFile);

}  // namespace vex::test
