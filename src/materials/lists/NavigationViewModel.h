#pragma once

#include "materials/MaterialDescriptorPtr.h"
#include "materials/NavigationController.h"
#include "materials/ReloadController.h"
#include "materials/lists/MaterialList.h"
#include "materials/lists/MonitoredMaterialList.h"
#include "materials/lists/MonitoringControl.h"
#include "materials/monitoring/DataMonitor.h"

#include <QObject>

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>

namespace Libraries::Materials::Navigation {

// The navigation of a material browser: the level shown (a folder or a Ymf
// file with several materials, none at the top level), the monitored list of
// that level's materials filled from the navigation controllers' results,
// and their status reports as Qt signals. Belongs to the user-interface
// thread; the controllers' results and statuses are delivered to it queued.
class NavigationViewModel : public QObject
{
    Q_OBJECT

public:
    NavigationViewModel(Control::NavigationControl& navigationControl, Control::MonitoringControl& monitoringControl,
                        std::shared_ptr<Monitoring::DataMonitor> monitor = Monitoring::DataMonitor::instance(),
                        QObject* parent = nullptr);
    ~NavigationViewModel() override;

    // Only records the level; the caller starts its listing.
    void setCurrentLevel(Descriptor::MaterialDescriptorPtr level) { currentLevel = std::move(level); }
    const Descriptor::MaterialDescriptorPtr& getCurrentLevel() const { return currentLevel; }
    MaterialLists::MaterialList& getSecondaryList() { return secondaryList; }
    MaterialLists::MonitoredMaterialList& getMonitoredList() { return monitoredList; }

signals:
    void levelChanged(bool isTopLevelVisible);
    void navigationOptionsChanged(bool backwardNavigationEnabled, bool forwardNavigationEnabled,
                                  bool upNavigationEnabled);
    void navigationStatusChanged(Libraries::Materials::Control::NavigationStatusPtr status);
    void reloadStatusChanged(Libraries::Materials::Control::ReloadStatusPtr status);
    void materialCountChanged();
    void selectedMaterialsChanged();
    void materialsReloaded(Libraries::Materials::Descriptor::MaterialDescriptorListPtr reloadedMaterials);
    void materialsRemoved(Libraries::Materials::Descriptor::MaterialDescriptorListPtr removedMaterials);

private slots:
    void onNavigationMaterialsLoadedUI(Libraries::Materials::Control::NavigationRequestPtr navigationRequest,
                                       Libraries::Materials::Descriptor::MaterialDescriptorListPtr loadedMaterials,
                                       bool continued);
    void onNavigationStatusChangedUI(Libraries::Materials::Control::NavigationStatusPtr status);
    void onReloadStatusChangedUI(Libraries::Materials::Control::ReloadStatusPtr status);
    void onMaterialAddedToCatalogUI(Libraries::Materials::Descriptor::MaterialDescriptorPtr material);
    void onMaterialsRenamed(Libraries::Materials::Descriptor::MaterialDescriptorListPtr previousMaterials,
                            Libraries::Materials::Descriptor::MaterialDescriptorListPtr renamedMaterials);

private:
    // Lets the control threads' slots reach the model only while it exists.
    struct Relay
    {
        std::mutex mutex;
        NavigationViewModel* model = nullptr;
    };

    template <typename Call>
    static void deliver(const std::shared_ptr<Relay>& relay, Call call);

    Control::NavigationControl* navigationControl;
    MaterialLists::MaterialList secondaryList;
    MaterialLists::MonitoredMaterialList monitoredList;
    Descriptor::MaterialDescriptorPtr currentLevel;
    std::shared_ptr<Relay> relay;
    boost::signals2::scoped_connection loadedConnection;
    boost::signals2::scoped_connection navigationStatusConnection;
    boost::signals2::scoped_connection reloadStatusConnection;
};

} // namespace Libraries::Materials::Navigation

Q_DECLARE_METATYPE(Libraries::Materials::Control::NavigationRequestPtr)
Q_DECLARE_METATYPE(Libraries::Materials::Control::NavigationStatusPtr)
Q_DECLARE_METATYPE(Libraries::Materials::Control::ReloadStatusPtr)
