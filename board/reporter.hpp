// The console reporter of driver results, shared by every board binding.
#pragma once

#include <cstdint>

// Prints one line on stdout for any non-zero result; never stops the program.
void bme68x_check_rslt(const char *api_name, std::int8_t rslt);
