// Whether a wait lets in a handled signal that came before it (SIGUSR1,
// blocked, handled, raised, then the wait with a mask that lets it in), and
// whether a sleep ends at a handled signal that comes during it.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <sys/time.h>

namespace pending_signal {

inline volatile std::sig_atomic_t arrived = 0;

inline void note(int /*signal*/)
{
    arrived = 1;
}

}  // namespace pending_signal

// True when the signal arrived inside `wait` and not before it, and is
// blocked again after it.
inline bool wait_takes_pending_signal(const std::function<void(const sigset_t &)> &wait)
{
    struct sigaction action {};
    action.sa_handler = pending_signal::note;
    sigemptyset(&action.sa_mask);
    struct sigaction old_action {};
    sigaction(SIGUSR1, &action, &old_action);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &usr1, &old_mask);
    pending_signal::arrived = 0;
    raise(SIGUSR1);
    const bool held = pending_signal::arrived == 0;
    sigset_t wait_mask;
    sigprocmask(SIG_SETMASK, nullptr, &wait_mask);
    sigdelset(&wait_mask, SIGUSR1);
    wait(wait_mask);
    const bool taken = pending_signal::arrived != 0;
    sigset_t after;
    sigprocmask(SIG_SETMASK, nullptr, &after);
    const bool blocked_again = sigismember(&after, SIGUSR1) == 1;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGUSR1, &old_action, nullptr);
    return held && taken && blocked_again;
}

// True when a three-second `sleep` ends at a handled SIGALRM that comes 20 ms
// in, rather than being taken up again.
inline bool sleep_ends_at_signal(const std::function<void(std::uint32_t period_us)> &sleep)
{
    struct sigaction action {};
    action.sa_handler = pending_signal::note;
    sigemptyset(&action.sa_mask);
    struct sigaction old_action {};
    sigaction(SIGALRM, &action, &old_action);
    pending_signal::arrived = 0;
    const itimerval soon = {{0, 0}, {0, 20000}};
    setitimer(ITIMER_REAL, &soon, nullptr);
    const auto start = std::chrono::steady_clock::now();
    sleep(3000000);
    const bool early = std::chrono::steady_clock::now() - start < std::chrono::seconds(3);
    sigaction(SIGALRM, &old_action, nullptr);
    return early && pending_signal::arrived != 0;
}
