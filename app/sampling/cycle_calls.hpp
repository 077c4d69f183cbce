// How the sampler's loops hand driver results to the reporter and end a run
// of failed cycles.
#pragma once

#include "bme68x.hpp"
#include "error_line.hpp"
#include "options.hpp"
#include "reporter.hpp"
#include "sample_log.hpp"

#include <cstdio>
#include <cstdlib>

// Hands a result to the reporter; true when the call succeeded.
inline bool reported_ok(const char *api_name, std::int8_t rslt)
{
    bme68x_check_rslt(api_name, rslt);
    return rslt == rslt_ok;
}

// The end of a run after --max-failures failed cycles in a row.
inline int too_many_failures(const program_options &options)
{
    error_line("Too many failed measurement cycles in a row (%u); stopping.\n",
               static_cast<unsigned>(options.max_failures));
    return EXIT_FAILURE;
}
