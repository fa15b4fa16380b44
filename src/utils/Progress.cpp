/*
 * Passes an operation's reports on to the listener and, without one, drops them or answers with a
 * default, so callers need no null check of their own.
 */
#include "utils/Progress.h"

#include "vk/base/LocalizableString.h"

namespace KELMIRO::utils {

bool Progress::isCanceled() const { return listener != nullptr && listener->isCanceled(); }

void Progress::setProgress(double fraction) const
{
    if (listener)
        listener->setProgress(fraction);
}

void Progress::setActionText(const vk::LocalizableString& text) const
{
    if (listener)
        listener->setActionText(text);
}

void Progress::setActionText(const std::wstring& text) const
{
    if (listener)
        listener->setActionText(text);
}

void Progress::log(const std::wstring& text) const
{
    if (listener)
        listener->log(text);
}

ThreadingHint Progress::threadingHint() const { return listener ? listener->threadingHint() : ThreadingHint(); }

IncrementableProgressListener* IncrementableProgressBase::incrementableListener() const
{
    // Needs a cast at run time because the handle stores a plain listener pointer; a null pointer
    // passes through dynamic_cast as null.
    return dynamic_cast<IncrementableProgressListener*>(listener);
}

} // namespace KELMIRO::utils
