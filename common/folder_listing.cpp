/*
 * Lists a folder through a duplicated descriptor handed to fdopendir, so the caller's descriptor
 * stays open, and skips "." and "..".
 */
#include "folder_listing.h"

#include <fcntl.h>

#include <cstring>

namespace tree_walk {

bool isDotOrDotDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

FolderListing::FolderListing(int folder) {
    Descriptor own(fcntl(folder, F_DUPFD_CLOEXEC, 3));
    if (!own.valid()) {
        error_ = errno;
        return;
    }
    listing_ = fdopendir(own.get());
    if (listing_ == nullptr) {
        error_ = errno;
        return;
    }
    own.release();  // the listing closes it
}

FolderListing::~FolderListing() {
    if (listing_ != nullptr) closedir(listing_);
}

const dirent* FolderListing::next() {
    if (listing_ == nullptr) return nullptr;
    while (true) {
        // readdir returns nullptr both at the end, leaving errno as it is, and on failure, setting
        // it; clearing errno first leaves error_ 0 at the end.
        errno = 0;
        const dirent* entry = readdir(listing_);
        if (entry == nullptr) {
            error_ = errno;
            return nullptr;
        }
        if (!isDotOrDotDot(entry->d_name)) return entry;
    }
}

}  // namespace tree_walk
