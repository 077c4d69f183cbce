// The stop request of SIGTERM, SIGINT, SIGHUP and SIGQUIT.
#include "stop_signal.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>

namespace {

// A closed terminal (SIGHUP) and a quit from it (SIGQUIT) end the run as a
// service manager's SIGTERM does: between samples, nothing lost.
constexpr int stop_signal_numbers[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t stop_flag = 0;

// The thread's signal mask with the stop signals let in, as it is once they
// are installed.
sigset_t waiting_mask;

void request_stop(int /*signal*/)
{
    stop_flag = 1;
}

sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : stop_signal_numbers) {
        sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

void stop_signals_install()
{
    stop_signals_close();
    sigprocmask(SIG_SETMASK, nullptr, &waiting_mask);
    for (const int signal : stop_signal_numbers) {
        sigdelset(&waiting_mask, signal);
    }
    for (const int signal : stop_signal_numbers) {
        struct sigaction old_action {};
        sigaction(signal, nullptr, &old_action);
        if (old_action.sa_handler == SIG_IGN) {
            continue;
        }
        // No SA_RESTART: a pause cut short by the signal ends at once.
        struct sigaction action {};
        action.sa_handler = request_stop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
}

void stop_signals_open()
{
    const sigset_t set = stop_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void stop_signals_close()
{
    const sigset_t set = stop_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool stop_requested()
{
    return stop_flag != 0;
}

sigset_t stop_signals_wait_mask()
{
    return waiting_mask;
}

bool writable_unless_stopped(int fd)
{
    pollfd out = {fd, POLLOUT, 0};
    // Ready now: no signal is let in, so a reading already taken is written.
    if (poll(&out, 1, 0) != 0) {
        return true;
    }
    // A stop already taken in would not end the wait.
    if (stop_requested()) {
        return false;
    }
    // The signals are let in only while ppoll waits, so none that comes
    // before the wait is missed by it.
    for (;;) {
        if (ppoll(&out, 1, nullptr, &waiting_mask) >= 0 || errno != EINTR) {
            // Ready, or an error the write will name.
            return true;
        }
        if (stop_requested()) {
            return false;
        }
    }
}
