// Case of ASCII letters, whatever the locale: switches and the names the
// programs make are ASCII.
#pragma once

#include <string>

namespace tree_walk {

inline char lowerCase(char letter) { return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter; }

inline char upperCase(char letter) { return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter; }

inline std::string lowerCase(std::string text) {
    for (char& letter : text) letter = lowerCase(letter);
    return text;
}

inline std::string upperCase(std::string text) {
    for (char& letter : text) letter = upperCase(letter);
    return text;
}

}  // namespace tree_walk
