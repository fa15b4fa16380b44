#pragma once

#include "materials/ControlClock.h"
#include "materials/MaterialDescriptorPtr.h"
#include "vk/backgroundtasks/ControlThread.h"
#include "vk/backgroundtasks/Controller.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace Libraries::Control::Messages {
struct ErrorMessage;
}

namespace Libraries::Materials::Control {

// What a navigation does: kind 0 lists the materials of the target's file,
// kind 1 re-reads `material` from it; other kinds do nothing. A quiet
// request reports no errors.
struct NavigationRequest
{
    NavigationRequest(std::int32_t kind, Descriptor::MaterialDescriptorPtr target,
                      Descriptor::MaterialDescriptorPtr material);

    std::int32_t kind;
    Descriptor::MaterialDescriptorPtr target;
    Descriptor::MaterialDescriptorPtr material;
    bool quiet = false;
};

using NavigationRequestPtr = std::shared_ptr<NavigationRequest>;

// Progress of a navigation, as ReloadStatus: state 0 at the start, 1 per
// material listed (the target's path, index and count), 3 at the end.
struct NavigationStatus
{
    std::int32_t state = 0;
    std::wstring path;
    std::int32_t index = 0;
    std::int32_t count = 0;
};

using NavigationStatusPtr = std::shared_ptr<NavigationStatus>;
using ErrorMessagePtr = std::shared_ptr<Libraries::Control::Messages::ErrorMessage>;

// (request, loaded descriptors, continued): continued is false for the first
// batch of a navigation.
using MaterialsLoadedSignal
    = boost::signals2::signal<void(NavigationRequestPtr, Descriptor::MaterialDescriptorListPtr, bool)>;
using NavigationStatusSignal = boost::signals2::signal<void(NavigationStatusPtr)>;
using ErrorSignal = boost::signals2::signal<void(ErrorMessagePtr)>;

// Runs navigations on its own control thread, only the newest one to its
// end. All signals are emitted on that thread.
class NavigationControl
{
public:
    explicit NavigationControl(ControlClockPtr clock = steadyControlClock());
    NavigationControl(const NavigationControl&) = delete;
    NavigationControl& operator=(const NavigationControl&) = delete;

    // Stops the navigations running or waiting, then queues this one.
    void navigate(NavigationRequestPtr request);

    void onNavigationStarted(vk::backgroundtasks::Controller& controller);
    void onNavigationFinished(vk::backgroundtasks::Controller& controller);
    void emitNavigationStatus(NavigationStatusPtr status);
    void emitMaterialsLoaded(NavigationRequestPtr request, Descriptor::MaterialDescriptorListPtr materials,
                             bool continued);

    MaterialsLoadedSignal materialsLoadedSignal;
    NavigationStatusSignal navigationStatusSignal;
    ErrorSignal errorSignal;

private:
    ControlClockPtr clock;

public:
    // Declared last: it is joined before the signals above go away.
    vk::backgroundtasks::ControlThread controlThread;
};

// Lists the materials of a catalog file (or re-reads one of them) and hands
// the descriptors to the owner in batches, at most every 500 ms.
class NavigationController : public vk::backgroundtasks::Controller
{
public:
    // The batch timer starts here, so time spent queued counts towards the
    // first batch.
    NavigationController(NavigationRequestPtr request, NavigationControl& owner, NavigationStatusSignal& statusSignal,
                         ErrorSignal& errorSignal, ControlClockPtr clock = steadyControlClock());

    void run() override;

private:
    void listCatalog();
    void rereadMaterial();
    void addResult(Descriptor::MaterialDescriptorPtr descriptor);
    void sendBatch();
    void reportError(std::exception_ptr error);

    NavigationRequestPtr request;
    NavigationControl& owner;
    NavigationStatusSignal& statusSignal;
    ErrorSignal& errorSignal;
    Descriptor::MaterialDescriptorListPtr pendingResults;
    BatchTimer batchTimer;
    bool continued = false;
};

} // namespace Libraries::Materials::Control
