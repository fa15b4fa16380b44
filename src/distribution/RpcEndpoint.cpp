/*
 * Keeps the calls that wait for an answer and lets one side complete each: the answer, a failed
 * send, the time-out thread or an abort. startCall registers the promise under a transaction
 * number, then sends the invocation; the result handlers take the call out of the list by that
 * number. A thread started by the constructor sleeps until the oldest call can have expired and
 * fails the expired ones. The list, the wake flag and the time of the thread's next look are
 * guarded by pendingLock; promises are completed after it is released.
 */
#include "distribution/RpcEndpoint.h"

#include "distribution/RpcErrors.h"
#include "distribution/RpcPackets.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

namespace Rpc {

namespace {

std::int64_t monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Milliseconds as nanoseconds, saturated: a huge time-out never expires.
std::int64_t nanosecondsOf(std::uint64_t milliseconds)
{
    // The largest whole number of milliseconds that fits is 9223372036854; from there on the
    // result is the int64 maximum, so the multiplication cannot overflow.
    constexpr auto maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000000);
    return milliseconds >= maximum ? std::numeric_limits<std::int64_t>::max()
                                   : static_cast<std::int64_t>(milliseconds) * 1000000;
}

// Longer waits are cut to this; the thread then simply looks again.
constexpr std::int64_t longestWait = 24 * 60 * 60 * 1000;

} // namespace

// A call's age counts from here, so time spent between making the promise and sending the call
// uses up its time-out too.
Endpoint::GenericPromise::GenericPromise()
    : created(monotonicNow())
{
}

Endpoint::Endpoint(std::shared_ptr<EventDrivenNetworkTransport> networkTransport)
    : Transport(std::move(networkTransport))
{
    timeoutThread = std::thread([this] { runTimeouts(); });
}

Endpoint::~Endpoint()
{
    // Raised before wakeTimeoutThread: the thread tests it at the top of its loop, so after the
    // wake-up it finds the flag set, leaves the loop and can be joined.
    stopFlag = true;
    setFailureHandler({});
    abortPendingCalls(std::make_exception_ptr(InvocationAborted()));
    wakeTimeoutThread();
    if (timeoutThread.joinable())
        timeoutThread.join();
}

void Endpoint::setTimeout(std::uint64_t milliseconds)
{
    // Expiry is worked out from the current time-out, so the change also covers calls already
    // pending. The wake-up matters when it gets shorter: a thread asleep for 60 s would otherwise
    // notice a new limit of 1 s too late.
    timeout = milliseconds;
    wakeTimeoutThread();
}

std::uint64_t Endpoint::receiveTimeout() const
{
    return timeout.load();
}

// Counts up from the last number, wrapping at the end of the range, and passes over the reserved
// number and those in use: after 4, with 5 pending and 6 free, it gives 6.
std::uint64_t Endpoint::nextTransaction(std::uint64_t last, const std::function<bool(std::uint64_t)>& isPending)
{
    std::uint64_t number = last;
    do {
        ++number;
    } while (number == noTransaction || isPending(number));
    return number;
}

void Endpoint::startCall(const std::shared_ptr<GenericPromise>& promise, std::string name,
                         const BlockWriter& argumentWriter)
{
    const bool awaitsResult = canReceiveResults();
    // Registered before the send, because the answer can arrive before send returns and must find
    // its call.
    const std::uint64_t transaction = awaitsResult ? registerPendingCall(promise) : noTransaction;

    const Invocation invocation(transaction, std::move(name));
    std::exception_ptr error;
    try {
        const bool queued = send([&invocation, &argumentWriter](vk::serialization::Archiver& out) {
            vk::serialization::write(out, unownedPacket(invocation));
            argumentWriter(out);
        });
        if (!queued)
            error = std::make_exception_ptr(BrokenTransport());
    } catch (...) {
        error = std::current_exception();
    }

    if (error) {
        // A pending call may already have been taken by the time-out thread,
        // which then completes it; taking it here makes sure one side does.
        failCall(awaitsResult ? takePendingCall(transaction) : promise, error);
        return;
    }
    // Without a way back the call is done once its block is queued; completing
    // it only now lets a failed send reach the caller as that failure.
    if (!awaitsResult)
        promise->complete();
}

std::uint64_t Endpoint::registerPendingCall(std::shared_ptr<GenericPromise> promise)
{
    std::uint64_t transaction;
    bool earlier;
    {
        std::lock_guard lock(pendingLock);
        transaction = nextTransaction(transactionCounter, [this](std::uint64_t number) {
            for (const PendingCall& call : pendingCalls)
                if (call.transaction == number)
                    return true;
            return false;
        });
        transactionCounter = transaction;
        const std::int64_t limit = nanosecondsOf(timeout.load());
        // Read before the promise is moved into the list. The sum below is saturated: with a limit
        // at the int64 maximum, adding a positive creation time would overflow, so expiry becomes
        // that maximum.
        const std::int64_t created = promise->creationTime();
        const std::int64_t expiry =
            created > std::numeric_limits<std::int64_t>::max() - limit ? std::numeric_limits<std::int64_t>::max()
                                                                        : created + limit;
        pendingCalls.push_back(PendingCall{transaction, std::move(promise)});
        // The thread looks at every call when it wakes, so only a call that
        // expires before then needs it earlier.
        earlier = expiry < timeoutThreadLooksAt;
        if (earlier)
            wakeFlag = true;
    }
    if (earlier)
        condition.notify_all();
    return transaction;
}

std::shared_ptr<Endpoint::GenericPromise> Endpoint::takePendingCall(std::uint64_t transaction)
{
    std::lock_guard lock(pendingLock);
    for (auto call = pendingCalls.begin(); call != pendingCalls.end(); ++call) {
        if (call->transaction == transaction) {
            auto promise = std::move(call->promise);
            pendingCalls.erase(call);
            return promise;
        }
    }
    return nullptr;
}

void Endpoint::failCall(const std::shared_ptr<GenericPromise>& promise, std::exception_ptr error)
{
    reportFailure(error);
    if (!promise)
        return;
    try {
        promise->setException(std::move(error));
    } catch (...) {
        // Already completed: whoever took the call first has answered it.
    }
}

void Endpoint::abortPendingCalls(std::exception_ptr error)
{
    std::list<PendingCall> calls;
    {
        std::lock_guard lock(pendingLock);
        // Swapping empties the list under the lock and leaves the promises to be completed outside
        // it, so whatever setException sets off may take pendingLock itself.
        calls.swap(pendingCalls);
    }
    for (PendingCall& call : calls) {
        try {
            call.promise->setException(error);
        } catch (...) {
        }
    }
}

void Endpoint::handleResultValue(const ResultValue& result)
{
    const auto promise = takePendingCall(result.transaction);
    if (!promise) {
        reportFailure(std::make_exception_ptr(InvalidTransaction()));
        return;
    }
    try {
        promise->readResult(reader());
    } catch (...) {
        failCall(promise, std::current_exception());
    }
}

void Endpoint::handleResultException(const ResultException& result)
{
    const auto promise = takePendingCall(result.transaction);
    if (!promise) {
        reportFailure(std::make_exception_ptr(InvalidTransaction()));
        return;
    }
    std::exception_ptr error;
    try {
        vk::serialization::read(reader(), error);
    } catch (...) {
        error = nullptr;
    }
    // No writer sends an empty exception; one that arrives explains nothing.
    if (!error)
        error = std::make_exception_ptr(UnknownException());
    try {
        // An exception sent by the peer goes to the caller without a report; failCall, which also
        // reports, is used when handing it over fails.
        promise->setException(error);
    } catch (...) {
        failCall(promise, std::current_exception());
    }
}

void Endpoint::handleResultInternalError(const ResultInternalError& result)
{
    std::exception_ptr error;
    switch (result.errorType) {
    case ResultInternalError::StdException:
        error = std::make_exception_ptr(InternalError(result.text));
        break;
    case ResultInternalError::RpcException:
        error = std::make_exception_ptr(Exception(result.text));
        break;
    case ResultInternalError::UnknownPacketType:
        error = std::make_exception_ptr(Rpc::UnknownPacketType());
        break;
    case ResultInternalError::BadFunctionCall:
        error = std::make_exception_ptr(Rpc::BadFunctionCall());
        break;
    case ResultInternalError::UnknownType:
        error = std::make_exception_ptr(vk::serialization::unknown_type(result.text));
        break;
    case ResultInternalError::TransportTimeout:
        error = std::make_exception_ptr(Rpc::TransportTimeout());
        break;
    // The remaining error types are treated as a broken connection, not as the failure of one
    // call, so the other pending calls are aborted as well.
    default:
        failTransaction(result.transaction, "the peer reported a broken connection");
        abortPendingCalls(std::make_exception_ptr(Rpc::BrokenTransport()));
        return;
    }
    failCall(takePendingCall(result.transaction), error);
}

void Endpoint::handlePacket(const Invocation&)
{
}

void Endpoint::handleErrorForTransaction(std::uint64_t transaction, std::exception_ptr error)
{
    failCall(transaction != noTransaction ? takePendingCall(transaction) : nullptr, std::move(error));
}

void Endpoint::runTimeouts()
{
    while (!stopFlag.load()) {
        std::list<PendingCall> expired;
        {
            std::unique_lock lock(pendingLock);
            // A wake-up given while the thread was outside the wait is remembered in this flag;
            // the thread then skips the sleep and looks at the calls at once.
            if (!wakeFlag) {
                // Without pending calls the thread still looks once per
                // time-out, so that a new call never needs to wake it.
                const std::int64_t now = monotonicNow();
                // A zero time-out with nothing pending must not spin.
                const std::int64_t wait = pendingCalls.empty() ? std::max<std::int64_t>(timeUntilNextExpiry(now), 1)
                                                               : timeUntilNextExpiry(now);
                if (wait > 0) {
                    const std::int64_t bounded = std::min(wait, longestWait);
                    timeoutThreadLooksAt = now + bounded * 1000000;
                    condition.wait_for(lock, std::chrono::milliseconds(bounded));
                    // No expiry lies before this value, so new calls do not signal the thread
                    // while it is awake; it sees them when it works out its next wait.
                    timeoutThreadLooksAt = std::numeric_limits<std::int64_t>::min();
                } else {
                    lock.unlock();
                    lock.lock();
                }
            }
            wakeFlag = false;
            expired = takeExpiredCalls(monotonicNow());
        }
        for (PendingCall& call : expired)
            failCall(call.promise, std::make_exception_ptr(TransportTimeout()));
    }
}

std::list<Endpoint::PendingCall> Endpoint::takeExpiredCalls(std::int64_t now)
{
    const std::int64_t limit = nanosecondsOf(timeout.load());
    std::list<PendingCall> expired;
    for (auto call = pendingCalls.begin(); call != pendingCalls.end();) {
        // Taken before the splice, which moves the node into expired; stepping on from call
        // afterwards would walk that list instead.
        const auto next = std::next(call);
        if (now - call->promise->creationTime() > limit)
            expired.splice(expired.end(), pendingCalls, call);
        call = next;
    }
    return expired;
}

std::int64_t Endpoint::timeUntilNextExpiry(std::int64_t now) const
{
    const std::uint64_t milliseconds = timeout.load();
    if (pendingCalls.empty())
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(milliseconds, std::numeric_limits<std::int64_t>::max()));
    // Promises can be registered in another order than they were created, so the front of the list
    // need not be the oldest.
    std::int64_t oldest = pendingCalls.front().promise->creationTime();
    for (const PendingCall& call : pendingCalls)
        oldest = std::min(oldest, call.promise->creationTime());
    // With a limit of 100 ms and an age of 30.5 ms, 69.5 ms remain and the result is 70. An age
    // equal to the limit gives 1, matching takeExpiredCalls, which takes a call when its age
    // exceeds the limit.
    const std::int64_t age = now - oldest;
    const std::int64_t limit = nanosecondsOf(milliseconds);
    if (age > limit)
        return 0;
    // Rounded up, so the wait ends after the expiry rather than spinning up to it.
    return (limit - age) / 1000000 + 1;
}

void Endpoint::wakeTimeoutThread()
{
    {
        // Set under the lock, so it cannot fall between the thread's test of the flag and its
        // wait, where the notification would be lost.
        std::lock_guard lock(pendingLock);
        wakeFlag = true;
    }
    condition.notify_all();
}

} // namespace Rpc
