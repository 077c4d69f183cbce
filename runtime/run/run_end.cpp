// The one end request of a run.
#include "run_end.hpp"

namespace {

bool requested = false;
int requested_status = 0;

}  // namespace

void run_end_request(int status)
{
    if (!requested) {
        requested = true;
        requested_status = status;
    }
}

bool run_ending()
{
    return requested;
}

int run_end_status_or(int status)
{
    return requested ? requested_status : status;
}
