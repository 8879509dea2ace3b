// Names and other texts from outside, made safe for a message line: no
// name can split the line, forge another, move the cursor or reverse the
// line's text. Both programs write every such text through this.
#pragma once

#include <string>
#include <string_view>

namespace tree_walk {

// `text` with the C0 control characters, DEL, and bytes that are not
// UTF-8 written "\xHH", and the C1 control characters (U+0080-U+009F) and
// the bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069) written "\u{HHHH}"; everything else as it is.
std::string shownText(std::string_view text);

}  // namespace tree_walk
