#pragma once

#include "distribution/RpcFunction.h"
#include "vk/serialization/Values.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Rpc {

// The functions an Executor serves, by wire name. Each name holds a prototype;
// every invocation works on its own clone, which shares the prototype's
// callable and stores that call's arguments, result or exception.
class Registry
{
public:
    // Always held by shared pointers made with the concrete type, so the
    // destructor need not be virtual.
    class GenericRegisteredRpcFunction
    {
    public:
        virtual std::shared_ptr<GenericRegisteredRpcFunction> clone() const = 0;
        virtual void readArguments(vk::serialization::Unarchiver& unarchiver) = 0;
        virtual void writeResult(vk::serialization::Archiver& archiver) const = 0;
        virtual void execute() = 0;

        // Runs execute and keeps what it throws.
        void runExecute() noexcept;
        // Empty unless execute threw.
        const std::exception_ptr& exception() const noexcept { return error; }

    protected:
        GenericRegisteredRpcFunction() = default;
        GenericRegisteredRpcFunction(const GenericRegisteredRpcFunction&) = default;
        GenericRegisteredRpcFunction& operator=(const GenericRegisteredRpcFunction&) = default;
        ~GenericRegisteredRpcFunction() = default;

    private:
        std::exception_ptr error;
    };

    template <class Signature>
    class RegisteredRpcFunction;

    // A new instance of the named function, or empty when the name is not registered.
    std::shared_ptr<GenericRegisteredRpcFunction> find(const std::string& name) const;
    // The registered names, ascending by their bytes.
    std::vector<std::string> list() const;

    // Inserts the prototype unless the name is taken; the first registration
    // stays. Returns whether it was inserted.
    bool insert(const std::string& name, std::shared_ptr<GenericRegisteredRpcFunction> prototype);

    // Registers the implementation of the protocol function F under its wire name.
    template <class F>
    bool registerFunction(std::function<SignatureOf<F>> implementation)
    {
        return insert(F{}.name(), std::make_shared<RegisteredRpcFunction<SignatureOf<F>>>(std::move(implementation)));
    }

private:
    mutable std::shared_mutex mutex;
    std::map<std::string, std::shared_ptr<GenericRegisteredRpcFunction>> functions;
};

template <class R, class... Args>
class Registry::RegisteredRpcFunction<R(Args...)> final : public Registry::GenericRegisteredRpcFunction
{
public:
    using Callable = std::function<R(Args...)>;
    using Arguments = std::tuple<std::decay_t<Args>...>;

    explicit RegisteredRpcFunction(Callable callable)
        : callable(std::make_shared<const Callable>(std::move(callable)))
    {
    }

    explicit RegisteredRpcFunction(std::shared_ptr<const Callable> shared)
        : callable(std::move(shared))
    {
    }

    std::shared_ptr<GenericRegisteredRpcFunction> clone() const override
    {
        return std::make_shared<RegisteredRpcFunction>(callable);
    }

    void readArguments(vk::serialization::Unarchiver& unarchiver) override
    {
        vk::serialization::read(unarchiver, arguments);
    }

    void writeResult(vk::serialization::Archiver& archiver) const override
    {
        if constexpr (!std::is_void_v<R>) {
            if (!result)
                throw std::logic_error("The function has no result to write.");
            vk::serialization::write(archiver, *result);
        }
    }

    void execute() override
    {
        if (!*callable)
            throw std::bad_function_call();
        if constexpr (std::is_void_v<R>)
            std::apply(*callable, std::move(arguments));
        else
            result.emplace(std::apply(*callable, std::move(arguments)));
    }

private:
    struct NoResult
    {
    };

    std::shared_ptr<const Callable> callable;
    Arguments arguments;
    std::optional<std::conditional_t<std::is_void_v<R>, NoResult, std::decay_t<R>>> result;
};

} // namespace Rpc
