#pragma once

#include "utils/Progress.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace KELMIRO::utils {

// A progress handle that owns a proxy listener in place (no allocation) over
// the listener of a parent handle. Without a parent listener of the kind the
// proxy needs there is no proxy and the handle is silent, so a silent caller
// stays silent all the way down. Lives on the stack of the stage it serves
// and must not outlive its parent.
//
// Instances in use:
//   ProxyProgress<SubProgressListenerProxy, Progress>                          stages of an operation
//   ProxyProgress<IncrementableProgressListenerProxy, IncrementableProgressBase> a parallel loop
//   ProxyProgress<IncrementingSubProgressListenerProxy, IncrementableProgressBase> one item of that loop
template <class Proxy, class Handle>
class ProxyProgress : public Handle
{
public:
    using ParentListener = typename Proxy::ParentListener;
    static constexpr bool needsIncrementableParent = std::is_same_v<ParentListener, IncrementableProgressListener>;
    using ParentHandle = std::conditional_t<needsIncrementableParent, IncrementableProgressBase, Progress>;

    // `args` are the proxy's constructor arguments after the parent.
    template <class... Args>
    explicit ProxyProgress(const ParentHandle& parent, Args&&... args)
        : ProxyProgress(listenerOf(parent), std::forward<Args>(args)...)
    {
    }

    template <class... Args>
    explicit ProxyProgress(ParentListener* parent, Args&&... args) : Handle(nullptr)
    {
        if (parent == nullptr)
            return;
        proxy.emplace(parent, std::forward<Args>(args)...);
        if constexpr (std::is_base_of_v<IncrementableProgressListener, Proxy>)
            this->listener = static_cast<IncrementableProgressListener*>(&*proxy);
        else
            this->listener = &*proxy;
    }

    ProxyProgress(const ProxyProgress&) = delete;
    ProxyProgress& operator=(const ProxyProgress&) = delete;

private:
    static ParentListener* listenerOf(const ParentHandle& parent)
    {
        if constexpr (needsIncrementableParent)
            return parent.incrementableListener();
        else
            return parent.listener;
    }

    std::optional<Proxy> proxy;
};

} // namespace KELMIRO::utils
