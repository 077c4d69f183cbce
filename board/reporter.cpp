// The console reporter of driver results: one CR LF line per non-zero result.
#include "reporter.hpp"

#include "bme68x.hpp"
#include "console.hpp"

#include <array>

namespace {

struct result_text {
    std::int8_t rslt;
    const char *kind;
    const char *meaning;
};

// Only warning 2 has a text of its own; warnings 1 and 3 read as unknown.
constexpr std::array<result_text, 6> result_texts = {{
    {rslt_null_ptr, "Error", "Null pointer"},
    {rslt_comm_fail, "Error", "Communication failure"},
    {rslt_dev_not_found, "Error", "Device not found"},
    {rslt_invalid_len, "Error", "Incorrect length parameter"},
    {rslt_self_test_fail, "Error", "Self test error"},
    {rslt_no_new_data, "Warning", "No new data found"},
}};
constexpr result_text unknown_result = {0, "Error", "Unknown error code"};

}  // namespace

void bme68x_check_rslt(const char *api_name, std::int8_t rslt)
{
    if (rslt == rslt_ok) {
        return;
    }
    const result_text *text = &unknown_result;
    for (const result_text &known : result_texts) {
        if (known.rslt == rslt) {
            text = &known;
        }
    }
    console_line("API name [%s]  %s [%d] : %s\r\n", api_name, text->kind, rslt, text->meaning);
}
