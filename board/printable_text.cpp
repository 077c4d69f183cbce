/*
 * Builds the escaped copy in one pass, byte by byte, so that even a text with line breaks stays on
 * one line.
 */
#include "printable_text.hpp"

std::string printable_text(std::string_view text)
{
    constexpr const char *hex = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and the shift below gives an
        // index from 0 to 15.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}
