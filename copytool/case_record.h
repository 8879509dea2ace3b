// The names this run copies onto disks that do not tell names apart by case
// (exFAT, FAT, NTFS as Windows uses it). There, `Readme.txt` and
// `README.TXT` are one file, and so are `Docs/a.txt` and `DOCS/a.txt`, and
// `Ä.txt` and `ä.txt`: the second copied would replace the first. Each name
// is claimed before it is given, by its whole path in the target folded as
// such a disk folds it, for the whole run and across folders; the second
// is refused.
#pragma once

#include <sys/types.h>

#include <string>

namespace copytool {

// `text` with each letter in upper case, as a case-folding disk compares
// names: by Unicode's simple upper case of each character of its UTF-8.
// Bytes that are not UTF-8 stay as they are.
std::string foldedCase(const std::string& text);

// Claims `name` in the open target folder `folder` on `device`, shown as
// `folderShown`. Empty where the name is this run's to give: the disk tells
// names apart by case, or no other spelling of that path was claimed.
// Otherwise why it may not be given: the name, as the disk keeps it, of
// the file copied before it.
std::string claimName(int folder, dev_t device, const std::string& folderShown, const std::string& name);

// A claimed name that was not given after all.
void releaseName(dev_t device, const std::string& folderShown, const std::string& name);

}  // namespace copytool
