// Text from the command line or the environment as it may be shown in a
// message: no byte of it reaches the terminal as a control character.
#pragma once

#include <string>
#include <string_view>

// Printable ASCII as it is, a backslash doubled, every other byte as \xNN.
[[nodiscard]] std::string printable_text(std::string_view text);

// The same with a double quote as \", for text shown between quotes.
[[nodiscard]] std::string printable_quoted_text(std::string_view text);
