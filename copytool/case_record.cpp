#include "case_record.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

#include "ascii_case.h"
#include "descriptor.h"
#include "folder_listing.h"
#include "temporary_name.h"

namespace copytool {

namespace {

// Whether the file system of `folder` folds case: a fresh name of its own,
// in lower case, is found again in upper case. No other run makes that
// name, so only folding finds it.
bool foldsCase(int folder) {
    std::string probe = newTemporaryName();
    tree_walk::Descriptor file(openat(folder, probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    bool folds = false;
    if (file.valid()) {
        struct stat found;
        folds = fstatat(folder, tree_walk::upperCase(probe).c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
        file.reset();
        unlinkat(folder, probe.c_str(), 0);
    }
    temporaryGone(probe);
    return folds;
}

// FNV-1a, 64 bits: a path is kept as its hash, so that a run of a million
// files keeps a few tens of megabytes.
std::uint64_t hashOf(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

void appendUtf8(std::string& text, std::uint32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xc0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xe0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// The character of UTF-8 at `at`, and its length; a length of 0 where the
// bytes there are not UTF-8.
std::uint32_t decodeUtf8(const std::string& text, std::size_t at, std::size_t& length) {
    const unsigned char first = static_cast<unsigned char>(text[at]);
    std::uint32_t code;
    if (first < 0x80) {
        length = 1;
        return first;
    }
    if ((first & 0xe0) == 0xc0) {
        length = 2, code = first & 0x1f;
    } else if ((first & 0xf0) == 0xe0) {
        length = 3, code = first & 0x0f;
    } else if ((first & 0xf8) == 0xf0) {
        length = 4, code = first & 0x07;
    } else {
        length = 0;
        return 0;
    }
    if (at + length > text.size()) {
        length = 0;
        return 0;
    }
    for (std::size_t next = 1; next < length; ++next) {
        const unsigned char byte = static_cast<unsigned char>(text[at + next]);
        if ((byte & 0xc0) != 0x80) {
            length = 0;
            return 0;
        }
        code = (code << 6) | (byte & 0x3f);
    }
    return code;
}

std::mutex recordMutex;
std::map<dev_t, bool> foldingDevices;
// Each path claimed on a folding disk, folded, with the path as given.
std::unordered_map<std::uint64_t, std::uint64_t> claimed;

std::uint64_t foldedKey(dev_t device, const std::string& path) {
    return hashOf(std::to_string(device) + "/" + foldedCase(path));
}

// The name in `folder` that the disk takes `name` for, as the disk keeps it.
std::string nameOnDisk(int folder, const std::string& name) {
    const std::string folded = foldedCase(name);
    tree_walk::FolderListing listing(folder);
    while (const dirent* entry = listing.next()) {
        if (foldedCase(entry->d_name) == folded) return entry->d_name;
    }
    return name;
}

}  // namespace

std::string foldedCase(const std::string& text) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        std::uint32_t code = decodeUtf8(text, at, length);
        if (length == 0) {
            folded += text[at++];
            continue;
        }
        if (unicode != static_cast<locale_t>(nullptr)) {
            code = static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(code), unicode));
        } else if (code < 0x80) {
            code = static_cast<unsigned char>(tree_walk::upperCase(static_cast<char>(code)));
        }
        appendUtf8(folded, code);
        at += length;
    }
    return folded;
}

std::string claimName(int folder, dev_t device, const std::string& folderShown, const std::string& name) {
    const std::string path = folderShown + "/" + name;
    std::lock_guard lock(recordMutex);
    auto known = foldingDevices.find(device);
    if (known == foldingDevices.end()) known = foldingDevices.emplace(device, foldsCase(folder)).first;
    if (!known->second) return "";
    auto [claim, isNew] = claimed.emplace(foldedKey(device, path), hashOf(path));
    if (isNew || claim->second == hashOf(path)) return "";
    return nameOnDisk(folder, name);
}

void releaseName(dev_t device, const std::string& folderShown, const std::string& name) {
    const std::string path = folderShown + "/" + name;
    std::lock_guard lock(recordMutex);
    auto claim = claimed.find(foldedKey(device, path));
    if (claim != claimed.end() && claim->second == hashOf(path)) claimed.erase(claim);
}

}  // namespace copytool
