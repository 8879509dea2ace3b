// Which platform's paths a rule follows. The core is the same on every
// platform; the few rules that differ take the style as an input, so both
// can be tested on any machine.
#pragma once

namespace tavrix {

enum class PathStyle {
    Windows,  // "\" and "/" separate names; case does not count; "/x" is an option
    Posix,    // "/" separates names ("\" too, as the POSIX copy tool reads it)
};

// What stands at a path.
enum class EntryKind { Missing, Folder, Other };

// Where one folder stands with respect to another.
enum class Placement { Elsewhere, Same, Inside };

}  // namespace tavrix
