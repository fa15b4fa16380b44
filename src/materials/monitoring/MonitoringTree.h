#pragma once

#include "materials/monitoring/DirectoryWatch.h"
#include "materials/monitoring/FileSystemMonitoringReport.h"
#include "materials/monitoring/MonitoringClock.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Libraries::Monitoring {

// One directory of the monitoring tree: a component of registered paths, the
// clients that registered exactly this directory, and its watch while selected.
class MonitoringTreeNode
{
public:
    MonitoringTreeNode() = default;
    MonitoringTreeNode(boost::filesystem::path path, boost::filesystem::path name);

    MonitoringTreeNode(const MonitoringTreeNode&) = delete;
    MonitoringTreeNode& operator=(const MonitoringTreeNode&) = delete;

    // Opens the watch when it is not open and the path is an existing directory.
    void startMonitoring(const DirectoryWatchFactory& openWatch);
    // Closes the watch once its directory has gone, so it is not waited on again.
    void continueMonitoring();
    FileSystemMonitoringReportListPtr readChangeReports();
    void closeWatch();
    bool isWatchOpen() const { return watch != nullptr; }
    int watchDescriptor() const;
    bool hasWaitingChanges() const { return watch && watch->hasWaitingChanges(); }
    std::optional<std::chrono::steady_clock::time_point> heldChangesDue() const;

    boost::filesystem::path path;
    boost::filesystem::path name;
    std::vector<std::shared_ptr<MonitoringTreeNode>> children;
    std::set<const void*> owners;
    bool canBeMonitored = true;
    bool monitored = false;

private:
    std::unique_ptr<DirectoryWatch> watch;
};

using MonitoringTreeNodePtr = std::shared_ptr<MonitoringTreeNode>;

// Every directory some client registered, combined into at most
// `maximumNumberOfMonitoredNodes` watches of whole subtrees. Used by the
// monitor's worker thread only.
class MonitoringTree
{
public:
    MonitoringTree(DirectoryWatchFactory openWatch, std::shared_ptr<const MonitoringClock> clock,
                   std::chrono::milliseconds idleWait = std::chrono::milliseconds(100));

    MonitoringTree(const MonitoringTree&) = delete;
    MonitoringTree& operator=(const MonitoringTree&) = delete;

    // Registers `owner` at every path; unless `addOnly`, withdraws it from
    // every other directory. Reselects the watches when the tree changed.
    void updatePaths(const std::vector<boost::filesystem::path>& paths, const void* owner, bool addOnly);
    // The next batch of one watched directory's changes, each stamped with
    // the owners of the item and of its ancestors; null when nothing came
    // within `timeoutMs`. With nothing watched it sleeps the idle wait.
    FileSystemMonitoringReportListPtr waitForChangeReports(int timeoutMs);
    // Closes every watch and removes every node but the root.
    void stopMonitoring();

    const MonitoringTreeNodePtr& rootNode() const { return root; }
    int getNumberOfMonitoredNodes() const;

    const int maximumNumberOfMonitoredNodes = 64;

private:
    using NodeAction = std::function<void(const MonitoringTreeNodePtr&)>;
    using NodePredicate = std::function<bool(const MonitoringTreeNodePtr&)>;

    void addPath(const MonitoringTreeNodePtr& parent, const std::vector<std::wstring>& components, std::size_t index,
                 const void* owner, bool& ownersChanged, bool& treeChanged);
    void removePaths(const std::vector<boost::filesystem::path>& paths, const void* owner, bool& ownersChanged,
                     bool& treeChanged);
    void selectNodesToMonitor();
    bool combineSubdirectories();
    void startOrStopMonitoring();
    FileSystemMonitoringReportListPtr assignOwners(const FileSystemMonitoringReportList& reports) const;

    static void forEachDescendant(const MonitoringTreeNodePtr& node, const NodeAction& action);
    static void visitDescendantsUntil(const MonitoringTreeNodePtr& node, const NodePredicate& predicate);
    static bool anyDescendant(const MonitoringTreeNodePtr& node, const NodePredicate& predicate);
    static void removeDescendantsIf(const MonitoringTreeNodePtr& node, const NodePredicate& predicate);

    MonitoringTreeNodePtr root;
    DirectoryWatchFactory openWatch;
    std::shared_ptr<const MonitoringClock> clock;
    std::chrono::milliseconds idleWait;
    bool selectionPending = false;
};

} // namespace Libraries::Monitoring
