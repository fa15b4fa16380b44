/*
 * Keeps the directories that clients register in a tree with one node per path component, and
 * turns changes below them into reports addressed to those clients. updatePaths merges one
 * client's list into the tree, then marks the topmost owned nodes, merges marks into common
 * parents while there are too many, and opens or closes watches to match. waitForChangeReports
 * polls the open watches, reads one of them per call and passes its reports through assignOwners,
 * which finds the clients by walking the same tree. The template-like walks at the end carry all
 * of these steps, and none of them passes the root itself to its callback.
 */
#include "materials/monitoring/MonitoringTree.h"

#include "utils/Paths.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/filesystem/operations.hpp>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace Libraries::Monitoring {
namespace {

namespace fs = boost::filesystem;

bool namesEqualIgnoringCase(const fs::path& a, const fs::path& b)
{
    return KELMIRO::utils::equalPathsIgnoringCase(a, b);
}

// Gone, as opposed to present or present but not readable to us.
bool hasVanished(const fs::path& path)
{
    // The error_code overload keeps a missing folder from throwing. A denied lookup must be sorted
    // out first, because it can also come back as status_error, which counts as gone below.
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && error.value() == EACCES)
        return false;
    return status.type() == fs::status_error || status.type() == fs::file_not_found;
}

} // namespace

MonitoringTreeNode::MonitoringTreeNode(boost::filesystem::path path, boost::filesystem::path name)
    : path(std::move(path)), name(std::move(name))
{
}

void MonitoringTreeNode::startMonitoring(const DirectoryWatchFactory& openWatch)
{
    // An open watch is kept, so startOrStopMonitoring can run after every selection without
    // reopening the folders that stay selected.
    if (watch)
        return;
    // A path that is missing or no directory leaves the node without a watch; it is tried again
    // when a later selection calls this method.
    boost::system::error_code error;
    if (!fs::is_directory(path, error))
        return;
    watch = openWatch(path);
}

void MonitoringTreeNode::continueMonitoring()
{
    // Runs after the node's changes have been read, so what the watch reported before its folder
    // disappeared is not dropped with it.
    if (watch && hasVanished(path))
        closeWatch();
}

FileSystemMonitoringReportListPtr MonitoringTreeNode::readChangeReports()
{
    return watch ? watch->readChangeReports() : nullptr;
}

void MonitoringTreeNode::closeWatch()
{
    watch.reset();
}

int MonitoringTreeNode::watchDescriptor() const
{
    return watch ? watch->descriptor() : -1;
}

std::optional<std::chrono::steady_clock::time_point> MonitoringTreeNode::heldChangesDue() const
{
    return watch ? watch->heldChangesDue() : std::nullopt;
}

MonitoringTree::MonitoringTree(DirectoryWatchFactory openWatch, std::shared_ptr<const MonitoringClock> clock,
                               std::chrono::milliseconds idleWait)
    : root(std::make_shared<MonitoringTreeNode>()), openWatch(std::move(openWatch)), clock(std::move(clock)),
      idleWait(idleWait)
{
}

// With addOnly the paths join those the owner already has. Without it they are the owner's
// complete list, so an empty list withdraws the owner from the whole tree.
void MonitoringTree::updatePaths(const std::vector<boost::filesystem::path>& paths, const void* owner, bool addOnly)
{
    bool ownersChanged = false;
    bool treeChanged = false;
    for (const fs::path& path : paths) {
        const std::vector<std::wstring> components = KELMIRO::utils::pathComponents(path);
        // addPath reads the component at its index unchecked, so a path without components must
        // not reach it.
        if (!components.empty())
            addPath(root, components, 0, owner, ownersChanged, treeChanged);
    }
    if (!addOnly)
        removePaths(paths, owner, ownersChanged, treeChanged);
    // A selection that threw half-way is made again by the next update.
    if (treeChanged || selectionPending) {
        selectionPending = true;
        selectNodesToMonitor();
        startOrStopMonitoring();
        selectionPending = false;
    }
}

// Handles one component per call and recurses for the rest. For the components x, y, z it finds or
// creates three nodes, and only z receives the owner; x and y merely lead there. Names match
// regardless of case, so a node keeps the spelling it was first added with.
void MonitoringTree::addPath(const MonitoringTreeNodePtr& parent, const std::vector<std::wstring>& components,
                             std::size_t index, const void* owner, bool& ownersChanged, bool& treeChanged)
{
    const fs::path component = vk::utf8BoostPath(components[index]);
    MonitoringTreeNodePtr child;
    for (const MonitoringTreeNodePtr& candidate : parent->children)
        if (namesEqualIgnoringCase(candidate->name, component)) {
            child = candidate;
            break;
        }
    if (!child) {
        child = std::make_shared<MonitoringTreeNode>(parent->path / component, component);
        parent->children.push_back(child);
        treeChanged = true;
        boost::system::error_code error;
        // Only nodes directly below the root are probed here. Deeper folders may be absent for
        // now, as startMonitoring checks for a directory before it opens a watch.
        if (parent == root && !fs::is_directory(child->path, error))
            child->canBeMonitored = false;
    }
    if (index + 1 < components.size()) {
        addPath(child, components, index + 1, owner, ownersChanged, treeChanged);
        return;
    }
    if (!child->canBeMonitored)
        return;
    // Tested before the insertion: only the first owner turns a node into a candidate for
    // watching. A second owner of the same folder leaves the selection as it is.
    if (child->owners.empty())
        treeChanged = true;
    if (child->owners.insert(owner).second)
        ownersChanged = true;
}

void MonitoringTree::removePaths(const std::vector<boost::filesystem::path>& paths, const void* owner,
                                 bool& ownersChanged, bool& treeChanged)
{
    // This pass touches only the owner sets. Nodes are removed in a second pass, since the walk
    // iterates over the very child lists that would shrink.
    forEachDescendant(root, [&](const MonitoringTreeNodePtr& node) {
        if (!node->owners.count(owner))
            return;
        const bool listed = std::any_of(paths.begin(), paths.end(), [&](const fs::path& path) {
            return KELMIRO::utils::equalPathsIgnoringCase(path, node->path);
        });
        if (listed)
            return;
        node->owners.erase(owner);
        ownersChanged = true;
        // A node that loses its last owner may stay because of its children, but it no longer
        // covers them, so the selection has to be made again.
        if (node->owners.empty())
            treeChanged = true;
    });
    // Children are pruned before their parent is tested, so a chain of ownerless folders
    // disappears in one pass once its last leaf goes.
    removeDescendantsIf(root, [&](const MonitoringTreeNodePtr& node) {
        if (!node->owners.empty() || !node->children.empty())
            return false;
        treeChanged = true;
        return true;
    });
}

void MonitoringTree::selectNodesToMonitor()
{
    forEachDescendant(root, [](const MonitoringTreeNodePtr& node) { node->monitored = false; });
    // Returning true ends the descent, so an owned folder covers everything below it. With owners
    // on a and on a/b/c, only a is marked.
    visitDescendantsUntil(root, [](const MonitoringTreeNodePtr& node) {
        if (node->owners.empty() || !node->canBeMonitored)
            return false;
        node->monitored = true;
        return true;
    });
    // A merge never raises the count, as it marks one node and unmarks at least one below it. The
    // limit can still be exceeded when nothing is left to combine.
    while (getNumberOfMonitoredNodes() > maximumNumberOfMonitoredNodes)
        if (!combineSubdirectories())
            break;
}

int MonitoringTree::getNumberOfMonitoredNodes() const
{
    int count = 0;
    forEachDescendant(root, [&](const MonitoringTreeNodePtr& node) { count += node->monitored ? 1 : 0; });
    return count;
}

// Picks the folder with the most branches that contain a marked node and marks it in their place.
// A folder with three such children wins over one with two, and its three or more marks become
// one. Returns false when no merge is possible, for example when all marked nodes lie directly
// below the root.
bool MonitoringTree::combineSubdirectories()
{
    MonitoringTreeNodePtr winner;
    std::size_t winnerCount = 0;
    const NodePredicate isMonitored = [](const MonitoringTreeNodePtr& node) { return node->monitored; };
    forEachDescendant(root, [&](const MonitoringTreeNodePtr& node) {
        if (!node->canBeMonitored)
            return;
        std::size_t count = 0;
        // Counts branches, not marks: a child with five marked folders below it adds one.
        // anyDescendant leaves out the child itself, hence the separate test.
        for (const MonitoringTreeNodePtr& child : node->children)
            if (child->monitored || anyDescendant(child, isMonitored))
                ++count;
        // On a tie the node met first stays, which puts a parent ahead of its own descendants.
        if (count > winnerCount) {
            winner = node;
            winnerCount = count;
        }
    });
    if (!winner || winner->children.size() < 2 || !winner->canBeMonitored)
        return false;
    winner->monitored = true;
    // The whole subtree is cleared, not just the direct children, so that no marked node lies
    // below another.
    for (const MonitoringTreeNodePtr& child : winner->children) {
        child->monitored = false;
        forEachDescendant(child, [](const MonitoringTreeNodePtr& node) { node->monitored = false; });
    }
    return true;
}

void MonitoringTree::startOrStopMonitoring()
{
    // Parents are visited before their children, so a folder that takes over from its subfolders
    // gets its watch before theirs are closed.
    forEachDescendant(root, [this](const MonitoringTreeNodePtr& node) {
        if (node->monitored)
            node->startMonitoring(openWatch);
        else
            node->closeWatch();
    });
}

// Returns null when nothing was read, and otherwise the reports of a single watch; other watches
// with changes get their turn in later calls.
FileSystemMonitoringReportListPtr MonitoringTree::waitForChangeReports(int timeoutMs)
{
    // A watch that a failed selection left open is read too: watches sharing
    // its descriptor take in nothing new until its waiting changes are read.
    std::vector<MonitoringTreeNodePtr> watched;
    forEachDescendant(root, [&](const MonitoringTreeNodePtr& node) {
        if (node->isWatchOpen())
            watched.push_back(node);
    });
    // Without a descriptor to wait on, the sleep keeps a caller that loops over this method from
    // spinning.
    if (watched.empty()) {
        clock->sleepFor(idleWait);
        return nullptr;
    }

    // Changes that a watch sharing the descriptor took in are read before
    // waiting, as the descriptor no longer shows them.
    auto node = std::find_if(watched.begin(), watched.end(),
                             [](const MonitoringTreeNodePtr& candidate) { return candidate->hasWaitingChanges(); });
    if (node == watched.end()) {
        // poll() has no limit of 64, so every open watch is waited on. It
        // refuses more entries than the process may open files, so a shared
        // descriptor is waited on once.
        std::vector<pollfd> descriptors;
        for (const MonitoringTreeNodePtr& candidate : watched) {
            const int descriptor = candidate->watchDescriptor();
            if (std::none_of(descriptors.begin(), descriptors.end(),
                             [&](const pollfd& entry) { return entry.fd == descriptor; }))
                descriptors.push_back(pollfd{descriptor, POLLIN, 0});
        }
        // A signal handled anywhere in the process may cut the wait short
        // (poll is not restarted for SA_RESTART): the rest of it is waited.
        // Changes a watch holds back are read when they are due, even if
        // nothing else comes.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        // With a timeout of 500 ms and held changes due in 120 ms, the wait ends after 120 ms.
        for (const MonitoringTreeNodePtr& candidate : watched)
            if (const auto due = candidate->heldChangesDue())
                deadline = std::min(deadline, *due);
        int ready = 0;
        for (;;) {
            // Rounding up avoids waking too early: 0.4 ms left becomes 1, not 0. A deadline
            // already passed is raised to 0, because poll() takes a negative timeout as endless.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            ready = ::poll(descriptors.data(), descriptors.size(), static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready >= 0 || errno != EINTR)
                break;
        }
        if (ready < 0)
            return nullptr;
        // Any returned event counts, including the errors and hang-ups that poll() reports without
        // being asked.
        const auto signalled = std::find_if(descriptors.begin(), descriptors.end(),
                                            [](const pollfd& entry) { return entry.revents != 0; });
        // Several watches may share the signalled descriptor; the first in tree order does the
        // reading. After a timeout the deadline may have been that of held changes, so the watches
        // are asked again.
        if (ready > 0 && signalled != descriptors.end())
            node = std::find_if(watched.begin(), watched.end(), [&](const MonitoringTreeNodePtr& candidate) {
                return candidate->watchDescriptor() == signalled->fd;
            });
        else
            node = std::find_if(watched.begin(), watched.end(), [](const MonitoringTreeNodePtr& candidate) {
                return candidate->hasWaitingChanges();
            });
        if (node == watched.end())
            return nullptr;
    }
    // Reading comes before continueMonitoring, which may close this watch.
    FileSystemMonitoringReportListPtr reports = (*node)->readChangeReports();
    (*node)->continueMonitoring();
    if (!reports)
        return nullptr;
    return assignOwners(*reports);
}

// Collects the owners of every node along a report's path. With client A on a and client B on a/b,
// a change to a/b/f goes to both and one to a/c only to A. The reports are completed in place, not
// copied, and the list may come back empty but never null.
FileSystemMonitoringReportListPtr MonitoringTree::assignOwners(const FileSystemMonitoringReportList& reports) const
{
    auto result = std::make_shared<FileSystemMonitoringReportList>();
    const auto addOwnersOf = [this](const std::wstring& path, std::set<const void*>& owners) {
        MonitoringTreeNodePtr node = root;
        for (const std::wstring& component : KELMIRO::utils::pathComponents(vk::utf8BoostPath(path))) {
            const fs::path name = vk::utf8BoostPath(component);
            const auto child = std::find_if(node->children.begin(), node->children.end(),
                                            [&](const MonitoringTreeNodePtr& candidate) {
                                                return namesEqualIgnoringCase(candidate->name, name);
                                            });
            // Below the last known node nobody has registered anything, so the owners gathered so
            // far are complete.
            if (child == node->children.end())
                break;
            node = *child;
            owners.insert(node->owners.begin(), node->owners.end());
        }
    };
    for (const FileSystemMonitoringReportPtr& report : reports) {
        std::set<const void*> owners;
        addOwnersOf(report->path, owners);
        // An item renamed into another client's folder, onto one of its files
        // perhaps, concerns that client too.
        if (!report->newPath.empty())
            addOwnersOf(report->newPath, owners);
        // A merged watch also covers sibling folders that no client asked for; their reports end
        // here.
        if (owners.empty())
            continue;
        report->owners = std::move(owners);
        result->push_back(report);
    }
    return result;
}

// Closes the watches explicitly before the nodes are dropped. The root stays, so updatePaths can
// fill the tree again.
void MonitoringTree::stopMonitoring()
{
    forEachDescendant(root, [](const MonitoringTreeNodePtr& node) { node->closeWatch(); });
    removeDescendantsIf(root, [](const MonitoringTreeNodePtr&) { return true; });
}

// Visits each node before its children. The action must not add or remove children in a list being
// walked.
void MonitoringTree::forEachDescendant(const MonitoringTreeNodePtr& node, const NodeAction& action)
{
    for (const MonitoringTreeNodePtr& child : node->children) {
        action(child);
        forEachDescendant(child, action);
    }
}

// A true result skips only the subtree of that node; its siblings are still visited.
void MonitoringTree::visitDescendantsUntil(const MonitoringTreeNodePtr& node, const NodePredicate& predicate)
{
    for (const MonitoringTreeNodePtr& child : node->children)
        if (!predicate(child))
            visitDescendantsUntil(child, predicate);
}

bool MonitoringTree::anyDescendant(const MonitoringTreeNodePtr& node, const NodePredicate& predicate)
{
    for (const MonitoringTreeNodePtr& child : node->children)
        if (predicate(child) || anyDescendant(child, predicate))
            return true;
    return false;
}

// Works from the leaves up, so the predicate sees a node's child list already pruned. Survivors
// are gathered in a new list that keeps their order.
void MonitoringTree::removeDescendantsIf(const MonitoringTreeNodePtr& node, const NodePredicate& predicate)
{
    std::vector<MonitoringTreeNodePtr> kept;
    kept.reserve(node->children.size());
    for (const MonitoringTreeNodePtr& child : node->children) {
        removeDescendantsIf(child, predicate);
        if (!predicate(child))
            kept.push_back(child);
    }
    node->children = std::move(kept);
}

} // namespace Libraries::Monitoring
