/*
 * Turns each material reload request into a controller queued on one control thread, and reports
 * its start and finish through the shared reload status signal.
 */
#include "materials/lists/MonitoringControl.h"

#include <boost/bind/bind.hpp>

namespace Libraries::Materials::Control {
namespace {

// Allocates a new status per call, so a receiver that keeps the pointer won't see it altered by a
// later report.
ReloadStatusPtr statusOf(std::int32_t state)
{
    auto status = std::make_shared<ReloadStatus>();
    status->state = state;
    return status;
}

} // namespace

MonitoringControl::MonitoringControl(ControlClockPtr clock) : clock(std::move(clock)), controlThread("Monitoring") {}

void MonitoringControl::reloadMaterials(const void* requester, Descriptor::MaterialDescriptorListPtr descriptors,
                                        bool reloadAsCatalog)
{
    auto controller = std::make_shared<ReloadController>(requester, std::move(descriptors), reloadAsCatalog,
                                                         materialsReloadedSignal, reloadStatusSignal, clock);
    using boost::placeholders::_1;
    // Connect before enqueueing, or the start could be missed; binding the raw this pointer
    // requires this object to outlive those callbacks.
    controller->startedSignal.connect(boost::bind(&MonitoringControl::onReloadStarted, this, _1));
    controller->finishedSignal.connect(boost::bind(&MonitoringControl::onReloadFinished, this, _1));
    controlThread.enqueueController(std::move(controller));
}

void MonitoringControl::onReloadStarted(vk::backgroundtasks::Controller&)
{
    reloadStatusSignal(statusOf(0));
}

void MonitoringControl::onReloadFinished(vk::backgroundtasks::Controller&)
{
    // A reload is thus bracketed by state 0 at its start and 3 here.
    reloadStatusSignal(statusOf(3));
}

} // namespace Libraries::Materials::Control
