/*
 * Brings the results of the control threads into the user-interface thread. The constructor's
 * slots run wherever the controls emit and pass each result through deliver, which queues a call
 * on the model's own thread; the ...UI methods then update the lists or emit Qt signals there.
 * currentLevel decides what is accepted, so setCurrentLevel has to come before the listing it
 * belongs to. The shared Relay stands between the two sides and outlives the model as long as a
 * slot still holds it.
 */
#include "materials/lists/NavigationViewModel.h"

#include "materials/MaterialDescriptor.h"
#include "materials/MaterialOrigin.h"
#include "utils/Paths.h"

#include <QMetaObject>

#include <algorithm>

namespace Libraries::Materials::Navigation {

using Descriptor::MaterialDescriptorListPtr;
using Descriptor::MaterialDescriptorPtr;

template <typename Call>
void NavigationViewModel::deliver(const std::shared_ptr<Relay>& relay, Call call)
{
    // The lock is held while posting, so the destructor cannot clear the pointer between the check
    // and the post. The call itself runs later without the lock, and Qt discards calls still
    // queued for a destroyed object.
    std::lock_guard lock(relay->mutex);
    if (NavigationViewModel* model = relay->model)
        QMetaObject::invokeMethod(model, [model, call] { call(*model); }, Qt::QueuedConnection);
}

NavigationViewModel::NavigationViewModel(Control::NavigationControl& navigationControl,
                                         Control::MonitoringControl& monitoringControl,
                                         std::shared_ptr<Monitoring::DataMonitor> monitor, QObject* parent)
    : QObject(parent), navigationControl(&navigationControl), monitoredList(monitoringControl, true, std::move(monitor)),
      relay(std::make_shared<Relay>())
{
    // Set before the first connect, since a result that finds no model in the relay is dropped.
    relay->model = this;
    loadedConnection = navigationControl.materialsLoadedSignal.connect(
        [relay = relay](Control::NavigationRequestPtr request, MaterialDescriptorListPtr materials, bool continued) {
            deliver(relay, [request, materials, continued](NavigationViewModel& model) {
                model.onNavigationMaterialsLoadedUI(request, materials, continued);
            });
        });
    navigationStatusConnection =
        navigationControl.navigationStatusSignal.connect([relay = relay](Control::NavigationStatusPtr status) {
            deliver(relay, [status](NavigationViewModel& model) { model.onNavigationStatusChangedUI(status); });
        });
    reloadStatusConnection =
        monitoringControl.reloadStatusSignal.connect([relay = relay](Control::ReloadStatusPtr status) {
            deliver(relay, [status](NavigationViewModel& model) { model.onReloadStatusChangedUI(status); });
        });
    connect(&monitoredList, &MaterialLists::MonitoredMaterialList::materialsRenamed, this,
            &NavigationViewModel::onMaterialsRenamed);
    connect(&monitoredList, &MaterialLists::MonitoredMaterialList::materialsReloaded, this,
            &NavigationViewModel::materialsReloaded);
    connect(&monitoredList, &MaterialLists::MonitoredMaterialList::materialsRemoved, this,
            &NavigationViewModel::materialsRemoved);
    connect(&monitoredList.getMaterialList(), &MaterialLists::MaterialList::materialCountChanged, this,
            &NavigationViewModel::materialCountChanged);
    connect(&monitoredList.getMaterialList(), &MaterialLists::MaterialList::selectedMaterialsChanged, this,
            &NavigationViewModel::selectedMaterialsChanged);
}

NavigationViewModel::~NavigationViewModel()
{
    // Waits for a delivery in progress; slots that run after this find null and do nothing, even
    // though the connections are closed only when the members go.
    std::lock_guard lock(relay->mutex);
    relay->model = nullptr;
}

void NavigationViewModel::onNavigationMaterialsLoadedUI(Control::NavigationRequestPtr navigationRequest,
                                                        MaterialDescriptorListPtr loadedMaterials, bool continued)
{
    // Results of a navigation that has been superseded are dropped.
    if (!navigationRequest->target || navigationRequest->target != currentLevel)
        return;
    // Just the first batch of a kind 0 request empties the list. Continued batches, and the kind 1
    // request made for an added material, add to what is shown.
    if (navigationRequest->kind == 0 && !continued) {
        secondaryList.requestSelection({}, true);
        monitoredList.clear();
        emit levelChanged(currentLevel == nullptr);
    }
    monitoredList.setMaterials(loadedMaterials, false, false);
}

void NavigationViewModel::onNavigationStatusChangedUI(Control::NavigationStatusPtr status)
{
    emit navigationStatusChanged(status);
}

void NavigationViewModel::onReloadStatusChangedUI(Control::ReloadStatusPtr status)
{
    emit reloadStatusChanged(status);
}

void NavigationViewModel::onMaterialAddedToCatalogUI(MaterialDescriptorPtr material)
{
    if (!currentLevel || !material)
        return;
    // A null origin also gives null here, so such a level or material is ignored.
    const auto* shown = dynamic_cast<const Descriptor::FileOrigin*>(currentLevel->origin.get());
    const auto* added = dynamic_cast<const Descriptor::FileOrigin*>(material->origin.get());
    if (!shown || !added || !KELMIRO::utils::equalPathsIgnoringCase(shown->path, added->path))
        return;
    auto request = std::make_shared<Control::NavigationRequest>(1, currentLevel, material);
    request->quiet = true;
    navigationControl->navigate(request);
}

// The two lists are paired by index, and entries without a partner are ignored.
void NavigationViewModel::onMaterialsRenamed(MaterialDescriptorListPtr previousMaterials,
                                             MaterialDescriptorListPtr renamedMaterials)
{
    if (!currentLevel || !previousMaterials || !renamedMaterials)
        return;
    const std::size_t count = std::min(previousMaterials->size(), renamedMaterials->size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!currentLevel->isEqual((*previousMaterials)[i].get()))
            continue;
        // A null partner leaves the level as it was.
        if ((*renamedMaterials)[i]) {
            currentLevel = (*renamedMaterials)[i];
            emit levelChanged(currentLevel == nullptr);
        }
        // Stops at the first match: with the pairs a to b and b to c, going on would compare the
        // new level b with the second pair and move it on to c.
        break;
    }
}

} // namespace Libraries::Materials::Navigation
