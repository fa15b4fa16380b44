#pragma once

#include "materials/MaterialDescriptorPtr.h"
#include "materials/lists/MaterialList.h"
#include "materials/lists/MonitoringControl.h"
#include "materials/monitoring/DataMonitor.h"
#include "ymf/core/NodeNames.h"

#include <QObject>

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Libraries::Materials::MaterialLists {

// A material list kept in step with the file system: the folders of its
// materials are registered with the data monitor, a changed file is reloaded
// in the background, a renamed file or folder renames its entries and a
// removed file removes them. A listed file that is there again when the report
// arrives (saved through a backup, or replaced by a new file) keeps its entry
// and is reloaded. So does one that comes back at its path, however much
// later, after its entry followed it through a rename (a program that saves
// slowly through a backup): the entry moves back, and the renamed file, if it
// is still there (a kept backup or copy), stays listed beside it. After the
// monitor lost changes, the entries in the folders it names are looked at
// afresh: a file gone leaves the list, the others are reloaded. Belongs to
// the thread that owns it; reports and reload results are delivered to it
// queued.
class MonitoredMaterialList : public QObject
{
    Q_OBJECT

public:
    MonitoredMaterialList(Control::MonitoringControl& monitoringControl, bool keepSorted,
                          std::shared_ptr<Monitoring::DataMonitor> monitor = Monitoring::DataMonitor::instance(),
                          QObject* parent = nullptr);
    // Withdraws the list's folders from the monitor.
    ~MonitoredMaterialList() override;

    void setMaterials(const Descriptor::MaterialDescriptorListPtr& descriptors, bool clearFirst, bool skipDuplicates);
    void clear();
    void registerFolders(const Descriptor::MaterialDescriptorListPtr& descriptors, bool replace);
    void updateMonitoring();
    // Equal, or a multi-layered material and the same node of the same file seen as a single material.
    static bool isSameMaterial(const Descriptor::MaterialDescriptorPtr& material,
                               const Descriptor::MaterialDescriptorPtr& candidate);
    static void applyRename(Descriptor::MaterialDescriptor& descriptor, const std::wstring& newDisplayName,
                            const ymf::YmfNodeName& newNodeName);

    MaterialList& getMaterialList() { return materialList; }

signals:
    void materialsRenamed(Libraries::Materials::Descriptor::MaterialDescriptorListPtr previousMaterials,
                          Libraries::Materials::Descriptor::MaterialDescriptorListPtr renamedMaterials);
    void materialsReloaded(Libraries::Materials::Descriptor::MaterialDescriptorListPtr reloadedMaterials);
    void materialsRemoved(Libraries::Materials::Descriptor::MaterialDescriptorListPtr removedMaterials);

private slots:
    void onMaterialsDeletedUI(Libraries::Materials::Descriptor::MaterialDescriptorListPtr materials);
    void onMaterialConvertedUI(Libraries::Materials::Descriptor::MaterialDescriptorPtr material);
    void onMaterialRenamedUI(Libraries::Materials::Descriptor::MaterialDescriptorPtr material,
                             std::wstring newMaterialDisplayName, ymf::YmfNodeName newMaterialNodeName);
    void onFileOrDirectoryChangedUI(Libraries::Monitoring::FileSystemMonitoringReportPtr report);
    void onMaterialsReloadedUI(Libraries::Materials::Descriptor::MaterialDescriptorListPtr materialsToReload,
                               Libraries::Materials::Descriptor::MaterialDescriptorListPtr reloadedMaterials);

private:
    // Lets the monitor's and the control thread's slots reach the list only
    // while it exists.
    struct Relay
    {
        std::mutex mutex;
        MonitoredMaterialList* list = nullptr;
    };

    Monitoring::MonitoredPathListPtr foldersOf(const Descriptor::MaterialDescriptorList& descriptors) const;
    // After changes in `folder` were lost: an entry whose file is gone from
    // it or from below it leaves the list, and one whose file lies in it is
    // reloaded.
    void lookAgainAt(const boost::filesystem::path& folder);
    // Reloads the first entries, then takes the second out of the list.
    void reloadAndRemove(const Descriptor::MaterialDescriptorListPtr& reload,
                         const Descriptor::MaterialDescriptorListPtr& removed);
    void rememberRename(const boost::filesystem::path& from, const boost::filesystem::path& to);
    // Moves the entries that followed a rename away from `path` back to it;
    // a renamed file that is still there keeps an entry as well.
    void bringBackEntriesRenamedFrom(const boost::filesystem::path& path);
    // Keeps the records bounded by the entries: a record goes with the last
    // entry of its file.
    void forgetRenamesWithoutEntries();

    // A listed file an entry followed through a rename: where it is now, and
    // the path it was listed under.
    struct RenamedFile
    {
        boost::filesystem::path current;
        boost::filesystem::path listed;
    };

    Control::MonitoringControl* monitoringControl;
    MaterialList materialList;
    bool keepSorted;
    std::vector<RenamedFile> renamedFiles;
    std::shared_ptr<Monitoring::DataMonitor> monitor;
    std::shared_ptr<Relay> relay;
    boost::signals2::scoped_connection reportConnection;
    boost::signals2::scoped_connection reloadConnection;
};

} // namespace Libraries::Materials::MaterialLists

Q_DECLARE_METATYPE(Libraries::Materials::Descriptor::MaterialDescriptorPtr)
Q_DECLARE_METATYPE(Libraries::Materials::Descriptor::MaterialDescriptorListPtr)
Q_DECLARE_METATYPE(Libraries::Monitoring::FileSystemMonitoringReportPtr)
Q_DECLARE_METATYPE(std::wstring)
