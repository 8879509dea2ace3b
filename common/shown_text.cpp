#include "shown_text.h"

#include <cstdio>

namespace tree_walk {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and
// its code point, or 0 where none starts there.
std::size_t decodeUtf8(std::string_view text, char32_t& codePoint) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char first = byte(0);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // continuation byte or 0xF8 and above starts nothing.
    std::size_t length = first < 0x80 ? 1 : (first & 0xe0) == 0xc0 ? 2 : (first & 0xf0) == 0xe0 ? 3
                                          : (first & 0xf8) == 0xf0 ? 4 : 0;
    if (length == 0 || length > text.size()) return 0;
    // The mask keeps the lead byte's payload bits: for length 3, 0x7f >> 3 is 0x0f.
    codePoint = length == 1 ? first : first & (0x7f >> length);
    for (std::size_t at = 1; at < length; ++at) {
        if ((byte(at) & 0xc0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at) & 0x3f);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes C0 80 decode to 0, below the 0x80 that two bytes need, so they are rejected.
    if (codePoint < kLeast[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return 0;
    return length;
}

bool isHidden(char32_t codePoint) {
    return codePoint < 0x20 || codePoint == 0x7f || (codePoint >= 0x80 && codePoint <= 0x9f) ||
           (codePoint >= 0x202a && codePoint <= 0x202e) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

}  // namespace

std::string shownText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    char escaped[16];
    while (!text.empty()) {
        char32_t codePoint = 0;
        std::size_t length = decodeUtf8(text, codePoint);
        if (length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[0]));
            shown += escaped;
            length = 1;
        } else if (!isHidden(codePoint)) {
            shown.append(text.substr(0, length));
        } else if (length == 1) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(codePoint));
            shown += escaped;
        } else {
            std::snprintf(escaped, sizeof escaped, "\\u{%04x}", static_cast<unsigned>(codePoint));
            shown += escaped;
        }
        text.remove_prefix(length);
    }
    return shown;
}

}  // namespace tree_walk
