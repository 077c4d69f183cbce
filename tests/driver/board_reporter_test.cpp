// The board bindings' result reporter, which reaches only the console.
#include "reporter.hpp"

#include <gtest/gtest.h>

#include <cstdio>

// Runs bme68x_check_rslt over a table of result codes and compares the console text it captures
// for each. Code 0 prints nothing, 2 is the only row worded as a warning, and the unlisted codes,
// out to both ends of the int8_t range, share the unknown-error text.
TEST(CheckRslt, PrintsOneLinePerResult)
{
    struct Case {
        std::int8_t rslt;
        const char *line;
    };
    const Case cases[] = {
        {0, ""},
        {-1, "API name [op]  Error [-1] : Null pointer\r\n"},
        {-2, "API name [op]  Error [-2] : Communication failure\r\n"},
        {-3, "API name [op]  Error [-3] : Device not found\r\n"},
        {-4, "API name [op]  Error [-4] : Incorrect length parameter\r\n"},
        {-5, "API name [op]  Error [-5] : Self test error\r\n"},
        {2, "API name [op]  Warning [2] : No new data found\r\n"},
        {1, "API name [op]  Error [1] : Unknown error code\r\n"},
        {3, "API name [op]  Error [3] : Unknown error code\r\n"},
        {4, "API name [op]  Error [4] : Unknown error code\r\n"},
        {-6, "API name [op]  Error [-6] : Unknown error code\r\n"},
        {127, "API name [op]  Error [127] : Unknown error code\r\n"},
        {-128, "API name [op]  Error [-128] : Unknown error code\r\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        bme68x_check_rslt("op", c.rslt);
        std::fflush(stdout);
        // The cast makes a failure print the code as a number, since streaming an int8_t prints a
        // character.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << int(c.rslt);
    }
}
