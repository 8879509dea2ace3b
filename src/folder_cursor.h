// Where one walking thread last was in a tree, so the next folder it needs,
// nearby in a walk that goes deep first, is reached in a step or two from
// there, one name at a time, and never by a whole path: depth is limited
// only by the file system, and each thread keeps a bounded number of
// folders open whatever the depth.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "file_tree.h"

namespace tavrix {

// A folder of the source, found by the walk: its name below the folder
// above it. The same node stands for the folder of that name in the target.
struct WalkNode {
    std::shared_ptr<const WalkNode> parent;  // empty for the source folder
    std::string name;                        // below the parent
    std::size_t depth = 0;                   // 0 for the source folder
    // Which folder the walk found there, set once when it first opened it;
    // a folder opened again must be the same.
    file_tree::FolderIdentity identity;
    bool identified = false;
};

class FolderCursor {
public:
    // `root` is the tree's top folder, for the node of depth 0.
    FolderCursor(std::shared_ptr<file_tree::Folder> root, std::size_t keptOpen);

    // The folder that `node` stands for in this tree. With `sameFolder`, a
    // folder opened again that is not the one the walk found there counts
    // as missing: what stood there has gone.
    file_tree::OpenedFolder reach(const std::shared_ptr<const WalkNode>& node, bool sameFolder);

private:
    struct Step {
        std::shared_ptr<const WalkNode> node;
        std::shared_ptr<file_tree::Folder> folder;  // empty once closed
    };
    std::shared_ptr<file_tree::Folder> root_;
    std::vector<Step> path_;  // path_[d - 1] is the folder of depth d on the way to the last one reached
    std::size_t keptOpen_;
};

}  // namespace tavrix
