#pragma once

#include "materials/ControlClock.h"
#include "materials/MaterialDescriptorPtr.h"
#include "materials/ReloadController.h"
#include "vk/backgroundtasks/ControlThread.h"
#include "vk/backgroundtasks/Controller.h"

namespace Libraries::Materials::Control {

// Runs the reloads of monitored lists on its own control thread, one after
// another; newer reloads do not cancel older ones. Signals are emitted on
// that thread.
class MonitoringControl
{
public:
    explicit MonitoringControl(ControlClockPtr clock = steadyControlClock());

    MonitoringControl(const MonitoringControl&) = delete;
    MonitoringControl& operator=(const MonitoringControl&) = delete;

    // `reloadAsCatalog`: false for a file changed on disk, true for a
    // material the application converted.
    void reloadMaterials(const void* requester, Descriptor::MaterialDescriptorListPtr descriptors,
                         bool reloadAsCatalog);

    void onReloadStarted(vk::backgroundtasks::Controller& controller);
    void onReloadFinished(vk::backgroundtasks::Controller& controller);

    ReloadStatusSignal reloadStatusSignal;
    MaterialsReloadedSignal materialsReloadedSignal;

private:
    ControlClockPtr clock;

public:
    // Declared last: it is joined before the signals above go away.
    vk::backgroundtasks::ControlThread controlThread;
};

} // namespace Libraries::Materials::Control
