// The run's end requests: the first cause sets the exit status, whatever
// asks later. A run whose data write failed (status 1) and that a stop
// signal then ended while a line waited (status 0) ends with status 1. Each
// case runs in a child process of its own, as each run of a program has
// its own requests.
#include "run_end.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

// The status a process that made these requests in turn ends with, when
// `fallback` is what its loop returns.
int status_after(const std::vector<int> &requests, int fallback)
{
    const pid_t child = fork();
    if (child == 0) {
        for (const int status : requests) {
            run_end_request(status);
        }
        // 99: the run does not know whether an end was asked for.
        _exit(run_ending() == requests.empty() ? 99 : run_end_status_or(fallback));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(EndRequest, TheFirstCauseSetsTheStatus)
{
    struct Case {
        const char *what;
        std::vector<int> requests;
        int fallback;
        int status;
    };
    const Case cases[] = {
        {"no request: the loop's own status", {}, 3, 3},
        {"a failed write, then a stop", {1, 0}, 0, 1},
        {"a stop, then a failed write", {0, 1}, 0, 0},
        {"a refused start, then a failed write, then a stop", {2, 1, 0}, 0, 2},
        {"one request, whatever the loop returns", {1}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(status_after(c.requests, c.fallback), c.status);
    }
}
