#pragma once

#include "distribution/RpcFunction.h"
#include "distribution/RpcTransport.h"
#include "vk/serialization/Values.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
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
    template <class T>
    class Answer;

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
        // The block is encoded before startCall returns, so the arguments
        // need not outlive it.
        const Arguments arguments(std::forward<Args>(args)...);
        startCall(promise, F{}.name(),
                  [&arguments](vk::serialization::Archiver& archiver) { vk::serialization::write(archiver, arguments); });
        return future;
    }

    // The same call for a caller that waits for it on its own thread, reading
    // the connection's blocks itself (receiveUntil) and then taking the
    // answer. Unlike a std::future, completing it makes no system call.
    template <class F, class... Args>
    std::shared_ptr<Answer<typename F::Result>> startRemoteCall(Args&&... args)
    {
        using Arguments = typename F::Arguments;
        static_assert(std::tuple_size_v<Arguments> == sizeof...(Args), "a call passes every argument of F");
        auto answer = std::make_shared<Answer<typename F::Result>>();
        const Arguments arguments(std::forward<Args>(args)...);
        startCall(answer, F{}.name(),
                  [&arguments](vk::serialization::Archiver& archiver) { vk::serialization::write(archiver, arguments); });
        return answer;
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

    void startCall(const std::shared_ptr<GenericPromise>& promise, std::string name, const BlockWriter& argumentWriter);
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

// The answer of a call made with startRemoteCall. Like a promise it is
// completed once: the first completion stands and a later one throws
// std::future_error. Completing it takes an uncontended mutex and wakes a
// waiter only when there is one.
template <class T>
class Endpoint::Answer : public Endpoint::GenericPromise
{
public:
    // Whether the call has ended, with its result or its error.
    bool isReady() const noexcept { return ready.load(std::memory_order_acquire); }

    // Waits until the call has ended or the deadline has passed; whether it ended.
    bool waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        if (isReady())
            return true;
        std::unique_lock lock(mutex);
        return condition.wait_until(lock, deadline, [this] { return isReady(); });
    }

    // The result of an ended call, taken once; throws the call's error.
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*value);
    }

    // A call with a result that never comes ends as an abandoned promise does.
    void complete() override
    {
        if constexpr (std::is_void_v<T>)
            finish({});
        else
            finish(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
    }

    void readResult(vk::serialization::Unarchiver& unarchiver) override
    {
        if constexpr (std::is_void_v<T>) {
            finish({});
        } else {
            T result = vk::serialization::read<T>(unarchiver);
            claim();
            value.emplace(std::move(result));
            publish();
        }
    }

    void setException(std::exception_ptr failure) override { finish(std::move(failure)); }

private:
    struct NoValue
    {
    };

    void claim()
    {
        if (claimed.exchange(true))
            throw std::future_error(std::future_errc::promise_already_satisfied);
    }

    void finish(std::exception_ptr failure)
    {
        claim();
        error = std::move(failure);
        publish();
    }

    void publish()
    {
        {
            std::lock_guard lock(mutex);
            ready.store(true, std::memory_order_release);
        }
        condition.notify_all();
    }

    std::atomic<bool> claimed{false};
    std::atomic<bool> ready{false};
    std::optional<std::conditional_t<std::is_void_v<T>, NoValue, T>> value;
    std::exception_ptr error;
    std::mutex mutex;
    std::condition_variable condition;
};

} // namespace Rpc
