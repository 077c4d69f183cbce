// The sensor's variant as users name it, in the Prometheus page's info and
// the Home Assistant device: the chip that has the parallel mode is a
// BME688, the other a BME680.
#pragma once

#include "bme68x.hpp"

#include <cstdint>

[[nodiscard]] constexpr const char *variant_name(std::uint32_t variant_id)
{
    return variant_id == variant_bme688 ? "BME688" : "BME680";
}
