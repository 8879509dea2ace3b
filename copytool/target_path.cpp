#include "target_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "path_text.h"

namespace copytool {

namespace {

// As the kernel allows in one path.
constexpr int kMostLinksFollowed = 40;

std::deque<std::string> namesOf(const std::string& path) {
    std::deque<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".") names.push_back(name);
        start = end + 1;
    }
    return names;
}

int openFolderBelow(int holder, const char* name) {
    return openat(holder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

NamedTarget failed(std::string problem, bool refused = false) {
    NamedTarget target;
    target.problem = std::move(problem);
    target.refused = refused;
    return target;
}

std::string linkRefusal(const std::string& shown) {
    return "not following the symbolic link " + shown +
           " in the target: others can write in the folder that holds it; its files are not copied";
}

}  // namespace

NamedTarget openNamedTarget(const std::string& path, mode_t creationMask, const FolderOrigin& origin) {
    const mode_t parentMode = (0777 & ~creationMask) | S_IRWXU;
    NamedTarget target;
    std::deque<std::string> names = namesOf(path);
    std::string shown = path.empty() || path[0] != '/' ? "" : "/";
    tree_walk::Descriptor current(::open(shown.empty() ? "." : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat currentStatus;
    if (!current.valid() || fstat(current.get(), &currentStatus) != 0) {
        return failed("cannot open the target folder " + path + ": " + std::strerror(errno));
    }
    int linksFollowed = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        const bool last = names.empty();
        const std::string holderShown = shown.empty() ? "." : shown;
        const std::string here = joinPath(shown, name);
        tree_walk::Descriptor next(openFolderBelow(current.get(), name.c_str()));
        bool madeNow = false;
        if (!next.valid() && errno == ENOENT && name != "..") {
            if (mkdirat(current.get(), name.c_str(), last ? S_IRWXU : parentMode) == 0) {
                madeNow = true;
            } else if (errno != EEXIST) {
                return failed("cannot make the target folder " + here + ": " + std::strerror(errno));
            }
            next.reset(openFolderBelow(current.get(), name.c_str()));
        }
        if (!next.valid()) {
            int error = errno;
            // A link: its own inode, asked without following it.
            tree_walk::Descriptor link(openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat linkStatus;
            if (link.valid() && fstat(link.get(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
                if (!mayFollowLink(currentStatus, linkStatus)) return failed(linkRefusal(here), true);
                if (++linksFollowed > kMostLinksFollowed) {
                    return failed("cannot open the target folder " + path + ": " + std::strerror(ELOOP));
                }
                std::string leadsTo(static_cast<std::size_t>(linkStatus.st_size) + 1, '\0');
                ssize_t length = readlinkat(link.get(), "", leadsTo.data(), leadsTo.size());
                if (length < 0 || static_cast<std::size_t>(length) >= leadsTo.size()) {
                    return failed("cannot read the symbolic link " + here + ": " +
                                  std::strerror(length < 0 ? errno : EAGAIN));
                }
                leadsTo.resize(static_cast<std::size_t>(length));
                std::deque<std::string> further = namesOf(leadsTo);
                names.insert(names.begin(), further.begin(), further.end());
                if (!leadsTo.empty() && leadsTo[0] == '/') {
                    current.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    shown = "/";
                    if (!current.valid() || fstat(current.get(), &currentStatus) != 0) {
                        return failed("cannot open the target folder " + path + ": " + std::strerror(errno));
                    }
                }
                continue;
            }
            // A file where a folder goes: the folder below it cannot be made.
            if (error == ENOTDIR && !last) {
                return failed("cannot make the target folder " + joinPath(here, names.front()) + ": " +
                              std::strerror(error));
            }
            return failed("cannot open the target folder " + here + ": " + std::strerror(error));
        }
        struct stat nextStatus;
        if (fstat(next.get(), &nextStatus) != 0) {
            return failed("cannot open the target folder " + here + ": " + std::strerror(errno));
        }
        if (madeNow) {
            // Made just now, so the running user's: one that is not was
            // put in its place by someone else meanwhile.
            if (nextStatus.st_uid != toolUser()) {
                return failed("the folder " + here + " was replaced while the copy ran; its files are not copied",
                              true);
            }
            // What the umask took from the owner is given back.
            mode_t mode = last ? S_IRWXU : parentMode;
            if ((mode & ~creationMask) != mode && fchmod(next.get(), mode) != 0) {
                return failed("cannot make the target folder " + here + ": " + std::strerror(errno));
            }
            target.made.push_back({name, holderShown, nextStatus.st_dev, nextStatus.st_ino});
        } else if (name != "..") {
            std::string refusal = refusalOfFolder(current.get(), currentStatus, nextStatus,
                                                  last ? origin : FolderOrigin{}, here);
            if (!refusal.empty()) return failed(refusal, true);
        }
        target.madeHere = madeNow && last;
        if (last && name != "..") {
            target.holder.reset(fcntl(current.get(), F_DUPFD_CLOEXEC, 3));
            target.name = name;
        }
        current = std::move(next);
        currentStatus = nextStatus;
        shown = here;
    }
    target.folder = std::move(current);
    return target;
}

}  // namespace copytool
