/*
 * Checks that a text is one JSON object and nothing more, without building values from it. It is a
 * recursive descent: value() picks a method by the next character, and object() and array() call
 * value() again for what they hold. The methods share the cursor `at_` and move it past what they
 * accept. The first mismatch returns false through every caller; the cursor is not put back, so a
 * reader is good for one check.
 */
#include "json_check.hpp"

#include "utf8_text.hpp"

#include <cstddef>

namespace {

// Bounds the recursion, and so the stack a hostile or broken text can use: 32 nested objects and
// arrays pass, the outermost included, and a 33rd fails.
constexpr int deepest = 32;

class json_reader {
  public:
    explicit json_reader(std::string_view text) : text_(text) {}

    bool whole_object()
    {
        skip_space();
        // value() alone would also accept an array or a plain number at the top.
        if (peek() != '{' || !value(0)) {
            return false;
        }
        skip_space();
        return at_ == text_.size();
    }

  private:
    // The end reads as '\0', which no rule of the grammar accepts, so callers need no bounds check
    // of their own.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    bool take(char c)
    {
        if (peek() != c || at_ >= text_.size()) {
            return false;
        }
        ++at_;
        return true;
    }

    void skip_space()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool value(int depth)
    {
        switch (peek()) {
        case '{':
            return depth < deepest && object(depth + 1);
        case '[':
            return depth < deepest && array(depth + 1);
        case '"':
            return string();
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    bool object(int depth)
    {
        take('{');
        skip_space();
        if (take('}')) {
            return true;
        }
        // After a comma the loop demands another key, so {"a":1,} fails at the quote test.
        // Repeated keys pass.
        for (;;) {
            skip_space();
            if (peek() != '"' || !string()) {
                return false;
            }
            skip_space();
            if (!take(':')) {
                return false;
            }
            skip_space();
            if (!value(depth)) {
                return false;
            }
            skip_space();
            if (take('}')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    bool array(int depth)
    {
        take('[');
        skip_space();
        if (take(']')) {
            return true;
        }
        for (;;) {
            skip_space();
            if (!value(depth)) {
                return false;
            }
            skip_space();
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    bool word(std::string_view expected)
    {
        // What follows the word is left to the caller: in "truex" the "x" is neither comma nor
        // closing bracket.
        if (text_.substr(at_, expected.size()) != expected) {
            return false;
        }
        at_ += expected.size();
        return true;
    }

    bool digits()
    {
        const std::size_t start = at_;
        while (peek() >= '0' && peek() <= '9') {
            ++at_;
        }
        return at_ > start;
    }

    bool number()
    {
        take('-');
        // A leading zero stands alone: "012" is accepted up to the 0, and the caller then fails on
        // the "1".
        if (!take('0') && (peek() < '1' || peek() > '9' || !digits())) {
            return false;
        }
        if (take('.') && !digits()) {
            return false;
        }
        if (take('e') || take('E')) {
            // At most one sign is taken, so "1e+-5" fails for want of digits.
            if (!take('+')) {
                take('-');
            }
            return digits();
        }
        return true;
    }

    // Four hex digits of a \u escape.
    bool hex4(unsigned &unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = peek();
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
            // "00e9" builds up to 14 * 16 + 9 = 233.
            unit = unit * 16 + digit;
            ++at_;
        }
        return true;
    }

    // A \u escape; a surrogate only as a high and low pair.
    bool unicode_escape()
    {
        unsigned unit = 0;
        if (!hex4(unit)) {
            return false;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        if (unit < 0xD800 || unit > 0xDBFF) {
            return true;
        }
        unsigned low = 0;
        return take('\\') && take('u') && hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
    }

    bool string()
    {
        take('"');
        while (at_ < text_.size()) {
            // Unsigned, so that UTF-8 bytes from 0x80 up are not mistaken for control characters
            // below.
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') {
                ++at_;
                return true;
            }
            if (byte < 0x20) {
                return false;
            }
            if (byte == '\\') {
                ++at_;
                const char escaped = peek();
                // After a backslash at the very end this steps one past the text; the '\0' just
                // read is refused below, before the cursor is used again.
                ++at_;
                if (escaped == 'u') {
                    if (!unicode_escape()) {
                        return false;
                    }
                } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos ||
                           escaped == '\0') {
                    return false;
                }
                continue;
            }
            const auto c = next_code_point(text_.substr(at_));
            if (!c) {
                return false;
            }
            at_ += c->length;
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

bool is_json_object(std::string_view text)
{
    return json_reader(text).whole_object();
}
