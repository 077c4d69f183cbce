// Runs one of the project's programs as a child process on the simulated
// board, with chosen environment knobs, and collects what it prints: for
// end-to-end tests that read the program's own output.
#pragma once

#include "read_file.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef BME68X_LAUNCHER
#define BME68X_LAUNCHER ""
#endif

struct RunOptions {
    // Arguments after the program's name.
    std::vector<std::string> args;
    // A library the child runs with (LD_PRELOAD); under an emulator it is
    // handed to the emulated program only.
    std::string preload;
    // Environment entries set for the child, on top of the test's own
    // environment with every BME68X_SIM_ knob removed. Unless they name
    // BME68X_LOCK_DIR, the child takes no lock on its sensor: the suite's
    // samplers each read a chip of their own, at once.
    std::vector<std::pair<std::string, std::string>> env;
    // The child is killed (SIGKILL) once this has passed or `done` holds.
    std::chrono::milliseconds time_limit{10000};
    std::function<bool(const std::string &out, const std::string &err)> done;
    // Sent once when `done` holds, instead of SIGKILL; the child then runs
    // until it ends or the time limit.
    int signal_when_done = SIGKILL;
    // When set, stdout goes to this file instead of a pipe: emptied first,
    // or appended to.
    std::string stdout_file;
    bool stdout_append = false;
    // The largest file the child may write (RLIMIT_FSIZE, its soft limit, so
    // that the test may raise it again with prlimit); 0: no limit.
    std::size_t file_size_limit = 0;
    // Called with the child's pid once it runs.
    std::function<void(pid_t)> started;
    // The child starts with stdout closed.
    bool stdout_closed = false;
    // The child starts with stdin or stderr closed (no stderr is collected).
    bool stdin_closed = false;
    bool stderr_closed = false;
    // When set, stderr goes to this file, opened for writing (a FIFO whose
    // reader the test holds); no stderr is collected.
    std::string stderr_file;
    // The pipe on stdout has no reader from the start.
    bool reader_gone = false;
    // Once `done` holds, the reader closes stdout instead of killing the
    // child, which then runs until it ends or the time limit.
    bool hang_up_when_done = false;
    // The child starts with SIGPIPE ignored, as a service manager starts it.
    bool ignore_sigpipe = false;
    // Signals the child starts with ignored, as a shell starts a job in the
    // background or nohup starts one.
    std::vector<int> ignored_signals;
};

struct RunResult {
    std::string out;
    std::string err;
    // The first line on stderr when it is the simulated board's notice that
    // no sensor is read; `err` holds what follows it.
    std::string notice;
    bool exited = false;   // ended by itself
    int exit_status = -1;  // valid when exited
    int signal = 0;        // the signal that ended it, if one did
};

// The lines of `text`, split at '\n' (a trailing part without one is kept).
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

inline RunResult run_program(const std::string &path, const RunOptions &opts = {})
{
    std::vector<std::string> argv_s;
    std::istringstream launcher(BME68X_LAUNCHER);
    for (std::string word; launcher >> word;) {
        argv_s.push_back(word);
    }
    const bool emulated = !argv_s.empty();
    if (!opts.preload.empty() && emulated) {
        argv_s.push_back("-E");
        argv_s.push_back("LD_PRELOAD=" + opts.preload);
    }
    argv_s.push_back(path);
    argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());

    std::vector<std::string> env_s;
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "BME68X_SIM_", 11) != 0 &&
            std::strncmp(*e, "BME68X_LOCK_DIR=", 16) != 0) {
            env_s.emplace_back(*e);
        }
    }
    if (std::none_of(opts.env.begin(), opts.env.end(),
                     [](const auto &entry) { return entry.first == "BME68X_LOCK_DIR"; })) {
        env_s.emplace_back("BME68X_LOCK_DIR=");
    }
    if (!opts.preload.empty() && !emulated) {
        env_s.push_back("LD_PRELOAD=" + opts.preload);
        // A sanitized program lets the preloaded library come before its
        // runtime.
        env_s.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    for (const auto &[name, value] : opts.env) {
        env_s.push_back(name + "=" + value);
    }

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    const bool out_piped = opts.stdout_file.empty() && !opts.stdout_closed;
    const bool err_piped = opts.stderr_file.empty();
    if ((out_piped && pipe(out_pipe) != 0) || (err_piped && pipe(err_pipe) != 0)) {
        return {};
    }
    if (opts.reader_gone) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, opts.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        // A suite started in the background by a shell inherits SIGINT and
        // SIGQUIT ignored, which the program keeps so: start it as from a
        // terminal, but for the signals a test chooses.
        for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            signal(stop, SIG_DFL);
        }
        for (const int ignored : opts.ignored_signals) {
            signal(ignored, SIG_IGN);
        }
        if (opts.file_size_limit != 0) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = std::min<rlim_t>(opts.file_size_limit, limit.rlim_max);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (opts.stdout_closed) {
            close(STDOUT_FILENO);
        } else if (out_piped) {
            dup2(out_pipe[1], STDOUT_FILENO);
        } else {
            const int fd =
                open(opts.stdout_file.c_str(),
                     O_WRONLY | O_CREAT | (opts.stdout_append ? O_APPEND : O_TRUNC), 0644);
            dup2(fd, STDOUT_FILENO);
        }
        if (opts.stderr_closed) {
            close(STDERR_FILENO);
        } else if (err_piped) {
            dup2(err_pipe[1], STDERR_FILENO);
        } else {
            const int fd = open(opts.stderr_file.c_str(), O_WRONLY | O_CLOEXEC);
            dup2(fd, STDERR_FILENO);
        }
        if (opts.stdin_closed) {
            close(STDIN_FILENO);
        }
        // The child holds no read end, so a reader that leaves is gone.
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd > STDERR_FILENO) {
                close(fd);
            }
        }
        std::vector<char *> argv;
        for (auto &a : argv_s) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (auto &e : env_s) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (out_piped) {
        close(out_pipe[1]);
    }
    if (err_piped) {
        close(err_pipe[1]);
    }
    if (opts.started) {
        opts.started(pid);
    }

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + opts.time_limit;
    std::vector<pollfd> fds;
    if (out_pipe[0] >= 0) {
        fds.push_back({out_pipe[0], POLLIN, 0});
    }
    if (err_piped) {
        fds.push_back({err_pipe[0], POLLIN, 0});
    }
    std::size_t open_fds = fds.size();
    bool killed = false;
    bool signalled = false;
    // Its output is read until it closes; with none left to read (or none
    // collected) the child is watched until it ends.
    int status = 0;
    bool reaped = false;
    const auto running = [&] {
        if (open_fds > 0) {
            return true;
        }
        reaped = waitpid(pid, &status, WNOHANG) == pid;
        return !reaped;
    };
    while (running()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const bool finished = opts.done && opts.done(result.out, result.err);
        if (finished && opts.hang_up_when_done && !fds.empty() && fds.front().fd == out_pipe[0] &&
            out_pipe[0] >= 0) {
            close(out_pipe[0]);
            fds.front().fd = -1;
            out_pipe[0] = -1;
            --open_fds;
        } else if (!killed && left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
        } else if (!killed && !signalled && finished && !opts.hang_up_when_done) {
            kill(pid, opts.signal_when_done);
            signalled = true;
            killed = opts.signal_when_done == SIGKILL;
        }
        // Short waits, so `done` is also asked when output goes to a file.
        constexpr long poll_ms = 50;
        poll(fds.data(), fds.size(),
             static_cast<int>(killed ? poll_ms : std::clamp<long>(left.count(), 1, poll_ms)));
        for (auto &p : fds) {
            if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = read(p.fd, buf, sizeof buf);
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open_fds;
                continue;
            }
            (p.fd == err_pipe[0] ? result.err : result.out)
                .append(buf, static_cast<std::size_t>(n));
        }
    }
    const std::string program = path.substr(path.rfind('/') + 1);
    const std::string notice = program + ": simulated board: no sensor is read (build with "
                                         "-DBME68X_BOARD=linux for a real one)\n";
    if (result.err.starts_with(notice)) {
        result.notice = notice;
        result.err.erase(0, notice.size());
    }
    if (!reaped) {
        waitpid(pid, &status, 0);
    }
    result.exited = WIFEXITED(status);
    result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}
