// The entries of a folder, read through a descriptor of their own, so the
// folder's descriptor stays as it is for the folders and files below it.
// "." and ".." are left out.
#pragma once

#include <dirent.h>

#include "descriptor.h"

namespace tree_walk {

class FolderListing {
public:
    // Lists the folder open at `folder`. error() tells why it cannot be.
    explicit FolderListing(int folder);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // 0, or the errno of the call that failed: opening the listing, or
    // reading it (then next() has returned nullptr).
    int error() const { return error_; }

    // The next entry; nullptr at the end or when reading fails.
    const dirent* next();

private:
    DIR* listing_ = nullptr;
    int error_ = 0;
};

// Whether a name is "." or "..".
bool isDotOrDotDot(const char* name);

}  // namespace tree_walk
