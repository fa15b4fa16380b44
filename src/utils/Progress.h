#pragma once

#include "utils/ProgressListener.h"

#include <string>

namespace vk {
class LocalizableString;
}

namespace KELMIRO::utils {

template <class Proxy, class Handle>
class ProxyProgress;

// What a long operation reports through: passed by const reference, it
// forwards to its listener, or does nothing when there is none, so an
// operation runs the same whether anyone watches or not. The listener is not
// owned and must outlive the handle.
class Progress
{
public:
    explicit Progress(ProgressListener* listener = nullptr) noexcept : listener(listener) {}

    // False without a listener.
    virtual bool isCanceled() const;
    virtual void setProgress(double fraction) const;
    virtual void setActionText(const vk::LocalizableString& text) const;
    virtual void setActionText(const std::wstring& text) const;
    virtual void log(const std::wstring& text) const;

    // The default hint without a listener.
    ThreadingHint threadingHint() const;
    // For stages that hand the listener on; may be null.
    ProgressListener* getListener() const noexcept { return listener; }

protected:
    template <class Proxy, class Handle>
    friend class ProxyProgress;

    ProgressListener* listener;
};

// A handle whose listener may take increments from parallel workers.
class IncrementableProgressBase : public Progress
{
public:
    using Progress::Progress;

    // Null when there is no listener or it is not incrementable.
    IncrementableProgressListener* incrementableListener() const;
};

} // namespace KELMIRO::utils
