/*
 * Escapes a text into one field of a line and back: bytes outside "!" to "~", and "%" itself,
 * become "%HH" in uppercase hex, and unescaping accepts only fields that escaping could have
 * written.
 */
#include "field_escape.h"

namespace tree_walk {

namespace {

constexpr const char* kHexDigits = "0123456789ABCDEF";

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

}  // namespace

std::string escapeField(std::string_view text) {
    std::string field;
    field.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // A space (0x20) becomes "%20", a newline "%0A" and "%" itself "%25".
        if (byte > ' ' && byte < 0x7F && byte != '%') {
            field += c;
        } else {
            field += '%';
            field += kHexDigits[byte >> 4];
            field += kHexDigits[byte & 0xF];
        }
    }
    return field;
}

std::optional<std::string> unescapeField(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto byte = static_cast<unsigned char>(field[i]);
        if (byte == '%') {
            // A "%" with fewer than two uppercase hex digits after it, as in a trailing "%4" or in
            // "%4a", makes the whole field invalid.
            int high = i + 1 < field.size() ? hexValue(field[i + 1]) : -1;
            int low = i + 2 < field.size() ? hexValue(field[i + 2]) : -1;
            if (high < 0 || low < 0) return std::nullopt;
            char decoded = static_cast<char>(high * 16 + low);
            auto decodedByte = static_cast<unsigned char>(decoded);
            // Only what escapeField escapes: one text has one field.
            if (decodedByte > ' ' && decodedByte < 0x7F && decodedByte != '%') return std::nullopt;
            text += decoded;
            i += 2;
        } else if (byte > ' ' && byte < 0x7F) {
            text += field[i];
        } else {
            return std::nullopt;
        }
    }
    return text;
}

}  // namespace tree_walk
