// The slave's protocol functions, its job thread and the job handler's reports.

#include "distribution/Slave.h"

#include "distribution/NodeExecutor.h"
#include "distribution/ProtocolErrors.h"
#include "distribution/ProtocolFunctions.h"
#include "distribution/ProtocolNotifications.h"
#include "distribution/ProtocolVersion.h"

#include <boost/uuid/uuid_io.hpp>

#include <mutex>
#include <system_error>
#include <utility>

namespace Distribution {

namespace Functions = Protocol::Slave;
namespace Notifications = Protocol::Notifications;

namespace {

void setState(SlaveJobRecord& job, Protocol::JobState state)
{
    job.state = state;
    job.stateChangedAt = SlaveJobRecord::now();
}

} // namespace

void Slave::registerImplementations()
{
    nodeExecutor->registerExecutorImplementationFor<Functions::GetHandshakeInfo>(
        [this](const std::string& name, const boost::uuids::uuid& master) { return getHandshakeInfo(name, master); });
    // A peer of the RPC port that never calls it is closed after a while.
    nodeExecutor->setHandshakeFunction(Functions::GetHandshakeInfo{}.name());
    nodeExecutor->registerExecutorImplementationFor<Functions::StartProcessingJob>(
        [this](const boost::uuids::uuid& job, const Protocol::JobParameters& parameters) {
            startProcessingJob(job, parameters);
        });
    nodeExecutor->registerExecutorImplementationFor<Functions::StopJob>([this] { stopJob(); });
    nodeExecutor->registerExecutorImplementationFor<Functions::GetCurrentProgress>(
        [this] { return getCurrentProgress(); });
    nodeExecutor->registerExecutorImplementationFor<Functions::GetCurrentLogMessages>(
        [this] { return getCurrentLogMessages(); });
    nodeExecutor->registerExecutorImplementationFor<Functions::GetCurrentJobDetails>(
        [this] { return getCurrentJobDetails(); });
    nodeExecutor->registerExecutorImplementationFor<Functions::GetIdentifier>([this] { return identifier; });
}

// Answers a new master with the node's identifier, the protocol version and the current job, or a
// nil job when there is none. A master equal to masterIdentifier gets nil and version 0 instead; a
// nil master gets that answer too while none is connected, since masterIdentifier is then nil.
Protocol::HandshakeInfo Slave::getHandshakeInfo(const std::string& name, const boost::uuids::uuid& master)
{
    {
        std::shared_lock guard(masterLock);
        // The same master again: it learns nothing new and nothing changes.
        if (master == masterIdentifier)
            return {boost::uuids::uuid{}, 0, boost::uuids::uuid{}, Protocol::JobProgress{}};
    }
    // Runs after the shared lock has ended, since a thread still holding it could not take the
    // exclusive lock below. The old master is forgotten before the new one is stored, so the
    // delegate hears of the disconnection first.
    forgetMaster();
    {
        std::unique_lock guard(masterLock);
        masterName = name;
        masterIdentifier = master;
        masterConnectedAt = JobRecord::now();
    }
    if (delegate)
        delegate->didConnectToServer(name, master);

    const auto job = currentJobRecord();
    if (!job)
        return {identifier, Protocol::version, boost::uuids::uuid{}, Protocol::JobProgress{}};
    return {identifier, Protocol::version, job->identifier, Protocol::JobProgress{job->state, job->progress}};
}

// Starts are executed one at a time on the slave-execution thread, so no other start can slip in
// between the check of processing and its setting further down. Both refusals come before the
// record is replaced and so leave the current job as it was.
void Slave::startProcessingJob(const boost::uuids::uuid& jobIdentifier, const Protocol::JobParameters& parameters)
{
    if (processing)
        throw Protocol::ErrorAlreadyProcessing();
    if (!processingHandler)
        throw Protocol::ErrorMissingProcessingHandler();
    // The previous job has cleared `processing`; its thread ends after its
    // last notifications.
    if (processThread.joinable())
        processThread.join();

    auto job = std::make_shared<JobRecord>(jobIdentifier, parameters);
    replaceCurrentJob(job);
    setState(*job, Protocol::JobState::started);

    // Both flags are set before the thread exists. Set afterwards, processing could overwrite the
    // false a very short job has already stored, and the node would look busy for good; a stop
    // left over from earlier could abort this job.
    stopRequested = false;
    processing = true;
    try {
        processThread = settings.jobThreadStarter("slave-process", [this, job] { performProcessing(job); });
    } catch (const std::system_error& failure) {
        // Without its thread the job never ends; the node must stay free for the next one.
        setState(*job, Protocol::JobState::failed);
        processing = false;
        // The executor answers a system error with its text, so the master
        // learns why, as does the operator.
        const std::system_error refusal(failure.code(), "Cannot start job; its thread could not be created");
        if (delegate)
            delegate->didReportConnectionEvent("Job " + boost::uuids::to_string(jobIdentifier) + ": " + refusal.what());
        throw refusal;
    } catch (...) {
        setState(*job, Protocol::JobState::failed);
        processing = false;
        throw;
    }
}

// Asks for the stop without waiting for it: the run notices through its stop function. The state
// is set before the flag, otherwise a run that reacts at once could store aborted and then have it
// overwritten by stopping.
void Slave::stopJob()
{
    if (const auto job = currentJobRecord())
        setState(*job, Protocol::JobState::stopping);
    stopRequested = true;
}

double Slave::getCurrentProgress() const
{
    const auto job = currentJobRecord();
    return job ? job->progress.load() : 0.0;
}

std::vector<Protocol::LogMessage> Slave::getCurrentLogMessages() const
{
    const auto job = currentJobRecord();
    if (!job)
        return {};
    std::shared_lock guard(job->lock);
    return {job->logMessages.begin(), job->logMessages.end()};
}

// Copies the log under the job's lock because another thread may be appending, then builds the
// details after the lock has ended. Null means no current job.
Protocol::JobDetails Slave::getCurrentJobDetails() const
{
    const auto job = currentJobRecord();
    if (!job)
        return nullptr;
    const Protocol::JobProgress progress{job->state, job->progress};
    std::vector<Protocol::LogMessage> messages;
    {
        std::shared_lock guard(job->lock);
        messages.assign(job->logMessages.begin(), job->logMessages.end());
    }
    return std::make_shared<Protocol::JobDetails::element_type>(job->identifier, job->parameters, progress,
                                                               std::move(messages));
}

// True on the slave's own shutdown as well as on a master's stop. performProcessing tells them
// apart: a stop request ends the job as aborted, a shutdown alone as failed, even if the run
// returns true.
bool Slave::shouldStop() const noexcept
{
    return stopping || stopRequested;
}

void Slave::performProcessing(const std::shared_ptr<JobRecord>& job)
{
    const std::shared_ptr<Protocol::ProcessingParameters> parameters = job->parameters.parameters;
    const std::string nodeName = nodeExecutor->hostName();
    const boost::uuids::uuid jobIdentifier = job->identifier;

    // Without a handler the preparation counts as done and the run fails.
    bool prepared = true;
    if (processingHandler) {
        try {
            prepared = processingHandler->preparePostprocessing(*this, nodeName, parameters.get());
        } catch (...) {
            // A preparation that throws cannot run the job either; the node
            // must not stay busy with it.
            prepared = false;
        }
    }

    if (!prepared) {
        // The record is dropped and the node marked free before the notification, so a master that
        // reacts to it at once finds no job and can start another.
        replaceCurrentJob(nullptr);
        processing = false;
        nodeExecutor->notify<Notifications::JobCannotBegin>(identifier, jobIdentifier);
        return;
    }

    nodeExecutor->notify<Notifications::JobDidBegin>(identifier, jobIdentifier, nodeName,
                                                     std::uint32_t{nodeExecutor->rpcPort()});
    if (delegate)
        delegate->didBeginProcessing(jobIdentifier);
    setState(*job, Protocol::JobState::running);

    Protocol::JobState outcome = Protocol::JobState::failed;
    Protocol::JobFinishType finishType = Protocol::JobFinishType::failed;
    if (processingHandler) {
        try {
            const bool completed = processingHandler->performPostprocessing(nodeName, [this] { return shouldStop(); });
            if (completed && !shouldStop()) {
                outcome = Protocol::JobState::succeeded;
                finishType = Protocol::JobFinishType::succeeded;
            }
        } catch (...) {
            // The job failed; the handler has reported why in its log.
        }
    }
    // Tested last, so a stop request overrides success and failure alike.
    if (stopRequested) {
        outcome = Protocol::JobState::aborted;
        finishType = Protocol::JobFinishType::aborted;
    }
    // The final state and the free node come before JobDidFinish, so a master may send the next
    // start on hearing it. That start joins this thread first, which keeps this job's last
    // notifications and delegate call ahead of the new job's.
    setState(*job, outcome);
    processing = false;

    // The last value goes out whatever the interval between progress reports.
    nodeExecutor->notify<Notifications::JobProgressDidChange>(identifier, jobIdentifier, job->progress.load());
    nodeExecutor->notify<Notifications::JobDidFinish>(identifier, jobIdentifier, finishType);
    if (delegate)
        delegate->didEndProcessing(jobIdentifier, finishType);
}

void Slave::progressChanged(double progress)
{
    const auto job = currentJobRecord();
    if (!job)
        return;
    // Stored before the interval is checked, so queries and the notification after the run have
    // the newest value even when this report is held back.
    job->progress = progress;
    const std::int64_t now = JobRecord::now();
    // With an interval of 1 s and a report sent at 10.0 s, one at 10.4 s is held back and one at
    // 11.0 s goes out. Zero means that nothing has been sent for this job.
    std::int64_t sentAt = job->progressSentAt.load();
    // A job's first report goes out at once.
    if (sentAt != 0 && now - sentAt < settings.progressInterval.count())
        return;
    // Of reports from several threads at the same moment, one goes out.
    if (!job->progressSentAt.compare_exchange_strong(sentAt, now))
        return;
    nodeExecutor->notify<Notifications::JobProgressDidChange>(identifier, job->identifier, progress);
}

void Slave::logMessage(const Protocol::LogMessage& message)
{
    const auto job = currentJobRecord();
    if (!job)
        return;
    std::uint64_t index;
    {
        // The index is read under the same lock as the append, so it is the message's own place, 0
        // for the first. Sending happens after the lock, so reports from several threads may leave
        // in another order; the index still tells their order in the log.
        std::unique_lock guard(job->lock);
        job->logMessages.push_back(message);
        index = job->logMessages.size() - 1;
    }
    nodeExecutor->notify<Notifications::JobDidLogMessage>(identifier, job->identifier, index, message);
    if (delegate)
        delegate->didLogMessage(job->identifier, message);
}

} // namespace Distribution
