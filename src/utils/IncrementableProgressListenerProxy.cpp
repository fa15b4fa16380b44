/*
 * Keeps one atomic running total and sends it to the parent after each change, while the other
 * calls go straight through. Setting and incrementing share that total, so a later increment
 * builds on the last fraction set.
 */
#include "utils/IncrementableProgressListenerProxy.h"

#include <cassert>

namespace KELMIRO::utils {

IncrementableProgressListenerProxy::IncrementableProgressListenerProxy(ProgressListener* parent) : parent(parent)
{
    assert(parent != nullptr);
}

void IncrementableProgressListenerProxy::log(const std::wstring& text) { parent->log(text); }

bool IncrementableProgressListenerProxy::isCanceled() const { return parent->isCanceled(); }

void IncrementableProgressListenerProxy::setProgress(double fraction)
{
    total.exchange(fraction);
    parent->setProgress(total.load());
}

void IncrementableProgressListenerProxy::setActionText(const vk::LocalizableString& text)
{
    parent->setActionText(text);
}

void IncrementableProgressListenerProxy::setActionText(const std::wstring& text) { parent->setActionText(text); }

ThreadingHint IncrementableProgressListenerProxy::threadingHint() const { return parent->threadingHint(); }

void IncrementableProgressListenerProxy::incrementProgress(double delta)
{
    // The add is atomic, so concurrent increments are not lost. The separate load may already
    // include another thread's addition.
    total.fetch_add(delta);
    parent->setProgress(total.load());
}

} // namespace KELMIRO::utils
