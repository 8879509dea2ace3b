#include "folder_cursor.h"

namespace tavrix {

FolderCursor::FolderCursor(std::shared_ptr<file_tree::Folder> root, std::size_t keptOpen)
    : root_(std::move(root)), keptOpen_(keptOpen == 0 ? 1 : keptOpen) {}

file_tree::OpenedFolder FolderCursor::reach(const std::shared_ptr<const WalkNode>& node, bool sameFolder) {
    if (!root_) return {nullptr, true, ""};
    // Up from the node to the nearest folder on the way that is still
    // open: the names below it are opened one by one.
    std::vector<std::shared_ptr<const WalkNode>> below;
    std::shared_ptr<const WalkNode> at = node;
    std::shared_ptr<file_tree::Folder> from = root_;
    while (at->depth > 0) {
        std::size_t index = at->depth - 1;
        if (index < path_.size() && path_[index].node == at && path_[index].folder) {
            from = path_[index].folder;
            break;
        }
        below.push_back(at);
        at = at->parent;
    }
    path_.resize(at->depth);
    for (auto next = below.rbegin(); next != below.rend(); ++next) {
        const WalkNode& step = **next;
        file_tree::OpenedFolder opened = file_tree::openSubfolder(*from, step.name);
        if (opened.folder && sameFolder && step.identified && !(opened.folder->identity() == step.identity)) {
            opened = {nullptr, true, "replaced while the copy ran"};
        }
        if (!opened.folder) return opened;
        path_.push_back({*next, opened.folder});
        from = opened.folder;
    }
    // The deepest folders on the way stay open for what comes next; those
    // above them close, and are opened again by name when needed.
    if (path_.size() > keptOpen_) {
        for (std::size_t index = path_.size() - keptOpen_; index-- > 0 && path_[index].folder;) {
            path_[index].folder.reset();
        }
    }
    return {from, false, ""};
}

}  // namespace tavrix
