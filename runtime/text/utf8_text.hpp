// UTF-8 read one character at a time, strictly: no overlong form, no
// surrogate, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The code point of a UTF-8 sequence and its length in bytes.
struct code_point {
    char32_t value;
    std::size_t length;
};

// The character at the start of `text` (not empty); nothing for a byte that
// starts no well-formed sequence.
[[nodiscard]] std::optional<code_point> next_code_point(std::string_view text);
