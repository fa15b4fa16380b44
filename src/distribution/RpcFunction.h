#pragma once

#include <string>
#include <tuple>
#include <type_traits>

namespace Rpc {

// Base of a protocol function's tag type: the signature fixes the result and
// argument types that travel, name() the wire name under which the function
// is registered and invoked. Tags are empty and made on demand:
//
//     struct Ping : Rpc::Function<void()>
//     {
//         std::string name() const override { return "Ping"; }
//     };
template <class Signature>
class Function;

template <class R, class... Args>
class Function<R(Args...)>
{
public:
    using Signature = R(Args...);
    using Result = R;
    // Arguments as they are stored between reading and executing.
    using Arguments = std::tuple<std::decay_t<Args>...>;

    virtual std::string name() const = 0;

protected:
    ~Function() = default;
};

// The signature of a tag type derived from Rpc::Function.
template <class Tag>
using SignatureOf = typename Tag::Signature;

} // namespace Rpc
