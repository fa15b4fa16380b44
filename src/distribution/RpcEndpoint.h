#pragma once

#include "distribution/RpcFunction.h"
#include "distribution/RpcTransport.h"
#include "vk/serialization/Values.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Rpc {

// The calling side of remote-procedure calls. Each call gets a transaction
// number and waits, as a pending call with its promise, for the result of that
// number; calls that outlive the time-out fail, and those still pending when
// the endpoint goes are aborted. On a connection that cannot receive (a
// publishing port) a call is complete once its block is queued.
class Endpoint : public Transport
{
public:
    // One call's promise and the moment it was made.
    class GenericPromise
    {
    public:
        GenericPromise();
        virtual ~GenericPromise() = default;

        // Completes the call without a result (a void call gets its value).
        virtual void complete() = 0;
        // Reads the result value from the block and completes the call with it.
        virtual void readResult(vk::serialization::Unarchiver& unarchiver) = 0;
        virtual void setException(std::exception_ptr error) = 0;

        // Nanoseconds of the monotonic clock.
        std::int64_t creationTime() const noexcept { return created; }

    private:
        std::int64_t created;
    };

    template <class T>
    class Promise;

    // Starts the time-out thread; throws std::system_error when it cannot.
    explicit Endpoint(std::shared_ptr<EventDrivenNetworkTransport> networkTransport);
    // Aborts the pending calls without telling the failure handler. Never
    // called on the time-out thread (through the failure handler).
    ~Endpoint() override;

    // One remote call of the protocol function F with the arguments in F's
    // order. A call that cannot be sent fails through the future (and the
    // failure handler), never by throwing.
    template <class F, class... Args>
    std::future<typename F::Result> asynchronousRemoteCall(Args&&... args)
    {
        using Arguments = typename F::Arguments;
        static_assert(std::tuple_size_v<Arguments> == sizeof...(Args), "a call passes every argument of F");
        auto promise = std::make_shared<Promise<typename F::Result>>();
        auto future = promise->future();
        auto arguments = std::make_shared<const Arguments>(std::forward<Args>(args)...);
        startCall(promise, F{}.name(), [arguments](vk::serialization::Archiver& archiver) {
            vk::serialization::write(archiver, *arguments);
        });
        return future;
    }

    // Milliseconds; the read time-out of a block and the age limit of a pending call.
    void setTimeout(std::uint64_t milliseconds);

    // The transaction after `last` that is neither noTransaction nor pending.
    static std::uint64_t nextTransaction(std::uint64_t last, const std::function<bool(std::uint64_t)>& isPending);

protected:
    std::uint64_t receiveTimeout() const override;
    void handleResultInternalError(const ResultInternalError& result) override;
    void handleResultException(const ResultException& result) override;
    void handleResultValue(const ResultValue& result) override;
    // Invocations that reach an endpoint are skipped.
    void handlePacket(const Invocation& invocation) override;
    void handleErrorForTransaction(std::uint64_t transaction, std::exception_ptr error) override;

private:
    struct PendingCall
    {
        std::uint64_t transaction;
        std::shared_ptr<GenericPromise> promise;
    };

    void startCall(std::shared_ptr<GenericPromise> promise, std::string name, BlockWriter argumentWriter);
    std::uint64_t registerPendingCall(std::shared_ptr<GenericPromise> promise);
    std::shared_ptr<GenericPromise> takePendingCall(std::uint64_t transaction);
    void failCall(const std::shared_ptr<GenericPromise>& promise, std::exception_ptr error);
    void abortPendingCalls(std::exception_ptr error);

    void runTimeouts();
    // Both under the pending-call lock.
    std::list<PendingCall> takeExpiredCalls(std::int64_t now);
    std::int64_t timeUntilNextExpiry(std::int64_t now) const;
    void wakeTimeoutThread();

    std::atomic<std::uint64_t> timeout{500};
    std::uint64_t transactionCounter = 0;
    std::mutex pendingLock;
    bool wakeFlag = false;
    // When the sleeping time-out thread looks at the calls again (monotonic
    // nanoseconds); the lowest value while it is awake.
    std::int64_t timeoutThreadLooksAt = std::numeric_limits<std::int64_t>::min();
    std::list<PendingCall> pendingCalls;
    std::atomic<bool> stopFlag{false};
    std::condition_variable condition;
    std::thread timeoutThread;
};

template <class T>
class Endpoint::Promise : public Endpoint::GenericPromise
{
public:
    std::future<T> future() { return promise.get_future(); }

    // A call with a result that never comes ends as an abandoned promise does.
    void complete() override
    {
        if constexpr (std::is_void_v<T>)
            promise.set_value();
        else
            promise.set_exception(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
    }

    void readResult(vk::serialization::Unarchiver& unarchiver) override
    {
        if constexpr (std::is_void_v<T>)
            promise.set_value();
        else
            promise.set_value(vk::serialization::read<T>(unarchiver));
    }

    void setException(std::exception_ptr error) override { promise.set_exception(std::move(error)); }

private:
    std::promise<T> promise;
};

} // namespace Rpc
