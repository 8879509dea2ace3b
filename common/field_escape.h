// Texts written as one field of a line: every byte outside "!" to "~",
// and "%" itself, as "%HH", so that no byte of a name can split a line or
// a field, and each text has one field.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tree_walk {

std::string escapeField(std::string_view text);

// The text back, or nothing where the field is not one escapeField wrote.
std::optional<std::string> unescapeField(std::string_view field);

}  // namespace tree_walk
