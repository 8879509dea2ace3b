/*
 * Opens a folder below a root descriptor one name at a time with openat and O_NOFOLLOW, so no link
 * on the path is followed.
 */
#include "folder_below.h"

#include <fcntl.h>

#include <cerrno>

namespace tree_walk {

Descriptor openFolderBelow(int root, const std::string& path) {
    // Works on a duplicate, so replacing folder never closes root; an empty path returns this
    // duplicate.
    Descriptor folder(fcntl(root, F_DUPFD_CLOEXEC, 3));
    std::size_t start = 0;
    while (folder.valid() && start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string name = path.substr(start, slash - start);
        if (name.empty() || name == "." || name == "..") {
            errno = EINVAL;
            return Descriptor();
        }
        folder = Descriptor(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        start = slash + 1;
    }
    return folder;
}

}  // namespace tree_walk
