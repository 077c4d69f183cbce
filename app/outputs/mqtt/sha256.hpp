// SHA-256 and HMAC-SHA-256 of a byte string: the sink's names are made from
// the machine's id without ever showing it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using sha256_digest = std::array<std::uint8_t, 32>;

[[nodiscard]] sha256_digest sha256(std::string_view data);

// HMAC (RFC 2104) with SHA-256: `key` keeps `message`'s digest its own.
[[nodiscard]] sha256_digest hmac_sha256(std::string_view key, std::string_view message);

// The digest in lower-case hexadecimal.
[[nodiscard]] std::string hex_of(const sha256_digest &digest);
