/*
 * Decodes one UTF-8 sequence from the front of a view: the lead byte picks a row of a table,
 * continuation bytes add six bits each, and the finished value is checked for its range.
 */
#include "utf8_text.hpp"

#include <array>

namespace {

// Lead bytes of UTF-8: their fixed bits, the sequence length and the
// smallest code point of that length (anything less is an overlong form).
struct utf8_lead {
    unsigned char mask;
    unsigned char bits;
    std::size_t length;
    char32_t min;
};

constexpr std::array<utf8_lead, 4> utf8_leads = {{
    {0x80, 0x00, 1, 0x0},
    {0xE0, 0xC0, 2, 0x80},
    {0xF0, 0xE0, 3, 0x800},
    {0xF8, 0xF0, 4, 0x10000},
}};

constexpr char32_t first_surrogate = 0xD800;
constexpr char32_t last_surrogate = 0xDFFF;
constexpr char32_t last_code_point = 0x10FFFF;

}  // namespace

std::optional<code_point> next_code_point(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    for (const utf8_lead &form : utf8_leads) {
        if ((lead & form.mask) != form.bits) {
            continue;
        }
        if (text.size() < form.length) {
            return std::nullopt;
        }
        // The bits outside the mask are payload: E2 82 AC starts as 0x2, grows to 0x82 and ends as
        // 0x20AC.
        char32_t value = lead & static_cast<unsigned char>(~form.mask);
        for (std::size_t i = 1; i < form.length; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if ((byte & 0xC0) != 0x80) {
                return std::nullopt;
            }
            value = (value << 6) | (byte & 0x3F);
        }
        // An overlong form shows only in the finished value: C0 AF gives 0x2F, below the 0x80 its
        // length requires.
        if (value < form.min || value > last_code_point ||
            (value >= first_surrogate && value <= last_surrogate)) {
            return std::nullopt;
        }
        return code_point{value, form.length};
    }
    // Reached by a lead byte that fits no row: 0x80 to 0xBF, or 0xF8 and above.
    return std::nullopt;
}
