// The two helpers that take and place a bit field of a register value by its
// mask, the shift coming from the mask. Shared by the driver and the
// simulator's chip.
#pragma once

#include <bit>
#include <cstdint>

namespace bme68x_internal {

// The field under `mask` in `reg`, shifted down to bit 0.
[[nodiscard]] constexpr std::uint8_t field_get(std::uint8_t reg, std::uint8_t mask)
{
    return static_cast<std::uint8_t>((reg & mask) >> std::countr_zero(mask));
}

// `reg` with the field under `mask` replaced by `value`; bits of `value`
// that do not fit the field are dropped, all other bits of `reg` kept.
[[nodiscard]] constexpr std::uint8_t field_set(std::uint8_t reg, std::uint8_t mask,
                                               std::uint8_t value)
{
    const auto placed = static_cast<std::uint8_t>(value << std::countr_zero(mask));
    return static_cast<std::uint8_t>((reg & ~mask) | (placed & mask));
}

static_assert(field_get(0x44, 0xE0) == 2);
static_assert(field_set(0x00, 0x1C, 1) == 0x04);
static_assert(field_set(0xFF, 0x10, 0) == 0xEF);

}  // namespace bme68x_internal
