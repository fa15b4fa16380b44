/*
 * Reads material descriptors from a file on a control thread and hands them out through signals.
 * Each call of navigate() wraps its request in a new controller, whose run() picks the work by
 * kind, gathers descriptors in pendingResults and passes them to the owner in batches. States 0
 * and 3 come from the controller's started and finished signals, state 1 from the listing loop.
 * Failures become error messages on a separate signal, and a receiver can use the message to stop
 * the run.
 */
#include "materials/NavigationController.h"

#include "basics/YmfException.h"
#include "materials/MaterialDescriptor.h"
#include "materials/YmfMaterialHandler.h"
#include "utils/ErrorMessage.h"
#include "utils/Paths.h"
#include "vk/base/Utf8BoostPath.h"

namespace Libraries::Materials::Control {

using namespace Descriptor;
using Basics::Exceptions::YmfException;
using Basics::Exceptions::YmfExceptionCode;

namespace {

NavigationStatusPtr makeStatus(std::int32_t state, std::wstring path, std::int32_t index, std::int32_t count)
{
    auto status = std::make_shared<NavigationStatus>();
    status->state = state;
    status->path = std::move(path);
    status->index = index;
    status->count = count;
    return status;
}

// Gives null for a null descriptor and for an origin that is not a file. The pointer is borrowed,
// so the descriptor must keep its origin while it is used.
const FileOrigin* fileOrigin(const MaterialDescriptorPtr& descriptor)
{
    return descriptor ? dynamic_cast<const FileOrigin*>(descriptor->origin.get()) : nullptr;
}

// Turns the handler's flag into an exception, so an unsupported file takes the same way to
// reportError() as a failed read.
void throwIfUnsupported(const Files::YmfMaterialHandler& handler)
{
    if (handler.hasUnsupportedFileVersion())
        throw YmfException(YmfExceptionCode::FormatNotSupported, handler.getPath(), {}, {}, {});
}

} // namespace

NavigationRequest::NavigationRequest(std::int32_t kind, MaterialDescriptorPtr target, MaterialDescriptorPtr material)
    : kind(kind)
    , target(std::move(target))
    , material(std::move(material))
{
}

NavigationControl::NavigationControl(ControlClockPtr clock)
    : clock(std::move(clock))
    , controlThread("Navigation")
{
}

void NavigationControl::navigate(NavigationRequestPtr request)
{
    controlThread.stopAllControllers();
    auto controller
        = std::make_shared<NavigationController>(std::move(request), *this, navigationStatusSignal, errorSignal, clock);
    // Connected before queueing, since the run may begin as soon as the controller is queued and
    // its state 0 would be lost.
    controller->startedSignal.connect([this](vk::backgroundtasks::Controller& c) { onNavigationStarted(c); });
    controller->finishedSignal.connect([this](vk::backgroundtasks::Controller& c) { onNavigationFinished(c); });
    controlThread.enqueueController(std::move(controller));
}

void NavigationControl::onNavigationStarted(vk::backgroundtasks::Controller&)
{
    emitNavigationStatus(makeStatus(0, {}, 0, 0));
}

void NavigationControl::onNavigationFinished(vk::backgroundtasks::Controller&)
{
    emitNavigationStatus(makeStatus(3, {}, 0, 0));
}

void NavigationControl::emitNavigationStatus(NavigationStatusPtr status)
{
    navigationStatusSignal(std::move(status));
}

void NavigationControl::emitMaterialsLoaded(NavigationRequestPtr request, MaterialDescriptorListPtr materials,
                                            bool continued)
{
    materialsLoadedSignal(std::move(request), std::move(materials), continued);
}

NavigationController::NavigationController(NavigationRequestPtr request, NavigationControl& owner,
                                           NavigationStatusSignal& statusSignal, ErrorSignal& errorSignal,
                                           ControlClockPtr clock)
    : request(std::move(request))
    , owner(owner)
    , statusSignal(statusSignal)
    , errorSignal(errorSignal)
    , batchTimer(std::move(clock))
{
}

void NavigationController::run()
{
    if (!request)
        return;
    if (request->kind == 0)
        listCatalog();
    else if (request->kind == 1)
        rereadMaterial();
    // Sends what the batch timer has not yet released, also after an interruption or a reported
    // error.
    sendBatch();
}

void NavigationController::listCatalog()
{
    const FileOrigin* origin = fileOrigin(request->target);
    if (!origin)
        return;
    try {
        Files::YmfMaterialHandler handler(origin->path, true, true);
        throwIfUnsupported(handler);
        const std::vector<std::string> names = handler.listMaterialChildren();
        const auto count = static_cast<std::int32_t>(names.size());
        for (std::int32_t i = 0; i < count; ++i) {
            // A stop takes effect between two materials; leaving only the loop lets run() send
            // those already read.
            if (isInterrupted())
                break;
            // Sent before the material is read: a file with three gives the indexes 0, 1 and 2
            // with count 3.
            statusSignal(makeStatus(1, vk::displayPath(origin->path), i, count));
            addResult(handler.createDescriptorForMaterial(names[static_cast<std::size_t>(i)]));
        }
    } catch (...) {
        // What was read before the failure is still sent.
        reportError(std::current_exception());
    }
}

void NavigationController::rereadMaterial()
{
    const FileOrigin* target = fileOrigin(request->target);
    const auto* material
        = request->material ? dynamic_cast<const YmfFileMaterialOrigin*>(request->material->origin.get()) : nullptr;
    // Returns without an error when the material comes from another file. Paths that differ only
    // in case count as the same file, and the target's spelling is the one opened.
    if (!target || !material || !KELMIRO::utils::equalPathsIgnoringCase(target->path, material->path))
        return;
    try {
        Files::YmfMaterialHandler handler(target->path, true, true);
        throwIfUnsupported(handler);
        addResult(handler.createDescriptorForMaterial(material->materialName));
    } catch (...) {
        reportError(std::current_exception());
    }
}

void NavigationController::addResult(MaterialDescriptorPtr descriptor)
{
    if (!descriptor)
        return;
    if (!pendingResults)
        pendingResults = std::make_shared<MaterialDescriptorList>();
    pendingResults->push_back(std::move(descriptor));
    // Checked only when a result arrives. With a period of 500 ms and results at 300, 600 and 700
    // ms, the first two leave together at 600 and the third waits for a later result or the end of
    // run().
    if (batchTimer.elapsedMilliseconds() >= batchPeriodMilliseconds) {
        sendBatch();
        // Restarted after the receivers have run, so their time does not count towards the next
        // batch.
        batchTimer.restart();
    }
}

void NavigationController::sendBatch()
{
    if (!pendingResults || pendingResults->empty())
        return;
    // The batch is taken out and the flag set before the signal goes out, so if a receiver throws,
    // the final call in run() does not send the same batch again.
    MaterialDescriptorListPtr batch = std::move(pendingResults);
    pendingResults.reset();
    const bool wasContinued = continued;
    continued = true;
    owner.emitMaterialsLoaded(request, std::move(batch), wasContinued);
}

void NavigationController::reportError(std::exception_ptr error)
{
    if (request->quiet)
        return;
    auto message = std::make_shared<Libraries::Control::Messages::ErrorMessage>(error, true, false, nullptr);
    errorSignal(message);
    // The receivers have been called by now and share this message object, so a stop they
    // requested during the call is seen here.
    if (message->stopRequested)
        interrupt();
}

} // namespace Libraries::Materials::Control
