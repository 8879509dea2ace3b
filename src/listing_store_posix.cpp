/*
 * Keeps listings in one folder, opened once by descriptor, and reaches every file inside it
 * through the *at calls. A writer creates a private temporary file beside its listing. finish
 * syncs that file, renames it over the listing's name and syncs the folder; if finish never names
 * it, the destructor removes it. A reader is given out only for a regular file owned by the
 * effective user and not writable by group or others.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptor.h"
#include "folder_listing.h"
#include "listing_store.h"

namespace tavrix {

namespace {

using tree_walk::Descriptor;

std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool endsWithSuffix(std::string_view name) {
    return name.size() > kListingSuffix.size() && name.substr(name.size() - kListingSuffix.size()) == kListingSuffix;
}

class PosixReader : public ListingReader {
public:
    explicit PosixReader(Descriptor file) : file_(std::move(file)) {}

private:
    long long readBlock(char* into, std::size_t most, std::string& error) override {
        ssize_t count;
        // Retries reads interrupted by a signal.
        do {
            count = read(file_.get(), into, most);
        } while (count < 0 && errno == EINTR);
        if (count < 0) error = failure("read", errno);
        return count;
    }

    Descriptor file_;
};

class PosixWriter : public ListingWriter {
public:
    PosixWriter(int folder, Descriptor file, std::string temporaryName, std::string name)
        : folder_(folder), file_(std::move(file)), temporaryName_(std::move(temporaryName)), name_(std::move(name)) {}

    ~PosixWriter() override {
        // A writer dropped before naming removes its temporary file, so no partial listing is left
        // behind.
        if (!named_) unlinkat(folder_, temporaryName_.c_str(), 0);
    }

private:
    std::string writeBlock(std::string_view bytes) override {
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t count = ::write(file_.get(), bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) return failure("cannot write the listing", errno);
            written += static_cast<std::size_t>(count);
        }
        return "";
    }

    std::string syncAndName() override {
        // The data is synced before the rename, so the listing's name never points at contents
        // that may not yet be on disk.
        if (fsync(file_.get()) != 0) return failure("cannot sync the listing", errno);
        if (int error = file_.close(); error != 0) return failure("cannot write the listing", error);
        if (renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str()) != 0) {
            return failure("cannot name the listing " + name_, errno);
        }
        named_ = true;
        // Syncing the folder makes the rename last; some filesystems refuse fsync on a folder with
        // EINVAL, and that is let pass. named_ is set before this step because the temporary name
        // is already gone.
        if (fsync(folder_) != 0 && errno != EINVAL) return failure("cannot sync the folder of the listing", errno);
        return "";
    }

    int folder_;
    Descriptor file_;
    std::string temporaryName_;
    std::string name_;
    bool named_ = false;
};

class PosixShelf : public ListingShelf {
public:
    explicit PosixShelf(Descriptor folder) : folder_(std::move(folder)) {}

    std::vector<std::string> listingNames(std::string& error) const override {
        std::vector<std::string> names;
        tree_walk::FolderListing listing(folder_.get());
        while (const dirent* found = listing.next()) {
            // Keeps only names longer than the suffix that end in it, so the suffix alone is not a
            // listing.
            if (endsWithSuffix(found->d_name)) names.emplace_back(found->d_name);
        }
        if (listing.error() != 0) error = failure("cannot list the listings", listing.error());
        return names;
    }

    std::unique_ptr<ListingReader> openListing(const std::string& name, std::string& error) const override {
        // O_NOFOLLOW refuses a link at the name. O_NONBLOCK keeps a FIFO from hanging the open
        // before the regular-file check.
        Descriptor file(openat(folder_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status;
        if (!file.valid() || fstat(file.get(), &status) != 0) {
            error = failure("cannot open it", errno);
            return nullptr;
        }
        // A listing tells the run what it need not copy: one that someone
        // else wrote or could change would let them keep a file out.
        if (!S_ISREG(status.st_mode)) {
            error = "it is not a file";
        } else if (status.st_uid != geteuid()) {
            error = "user " + std::to_string(status.st_uid) + " owns it";
        } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            error = "others may change it";
        }
        if (!error.empty()) return nullptr;
        return std::make_unique<PosixReader>(std::move(file));
    }

    std::unique_ptr<ListingWriter> newListing(const std::string& name, std::string& error) const override {
        // Example: for listing "x.tavrix-listing" in process 42 this gives
        // ".x.tavrix-listing.part-42".
        std::string temporaryName = "." + name + ".part-" + std::to_string(getpid());
        // A leftover of a run with the same process number that was killed.
        unlinkat(folder_.get(), temporaryName.c_str(), 0);
        Descriptor file(openat(folder_.get(), temporaryName.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid()) {
            error = failure("cannot make the listing " + temporaryName, errno);
            return nullptr;
        }
        return std::make_unique<PosixWriter>(folder_.get(), std::move(file), temporaryName, name);
    }

private:
    Descriptor folder_;
};

}  // namespace

std::unique_ptr<ListingShelf> openShelf(const std::string& path, bool make, std::string& error) {
    Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() && errno == ENOENT && make) {
        // Makes each prefix in turn, searching from 1 so that a leading "/" is not a part: "/a/b"
        // tries "/a", then "/a/b". A failure other than EEXIST stops the loop, and the open after
        // it reports why.
        for (std::size_t end = path.find('/', 1); ; end = path.find('/', end + 1)) {
            std::string part = path.substr(0, end);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) break;
            if (end == std::string::npos) break;
        }
        folder.reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!folder.valid()) {
        error = failure("cannot open " + path, errno);
        return nullptr;
    }
    return std::make_unique<PosixShelf>(std::move(folder));
}

}  // namespace tavrix
