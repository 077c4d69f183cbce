/*
 * Both public functions run the same byte-by-byte escaper and differ only in whether a double
 * quote gets a backslash.
 */
#include "printable_text.hpp"

namespace {

std::string escaped(std::string_view text, bool quoted)
{
    constexpr const char *hex = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // Unsigned, so that a byte from 0x80 up indexes the hex digits correctly: 0xE9 comes out
        // as \xe9.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || (quoted && c == '"')) {
            out += '\\';
            out += c;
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

}  // namespace

std::string printable_text(std::string_view text)
{
    return escaped(text, false);
}

std::string printable_quoted_text(std::string_view text)
{
    return escaped(text, true);
}
