/*
 * Turns a worker's own fraction into weighted increments on a shared parent. The last fraction is
 * held in an atomic, and only the difference from it is sent on. The remaining calls name the
 * sub-progress base explicitly, so both listener bases end in the same behaviour.
 */
#include "utils/IncrementingSubProgressListenerProxy.h"

namespace KELMIRO::utils {

IncrementingSubProgressListenerProxy::IncrementingSubProgressListenerProxy(IncrementableProgressListener* parent,
                                                                           double weight,
                                                                           std::wstring actionTextPrefix,
                                                                           std::wstring logPrefix)
    : SubProgressListenerProxy(parent, 0.0, weight, std::move(actionTextPrefix), std::move(logPrefix)),
      incrementableParent(parent)
{
}

void IncrementingSubProgressListenerProxy::log(const std::wstring& text) { SubProgressListenerProxy::log(text); }

bool IncrementingSubProgressListenerProxy::isCanceled() const { return SubProgressListenerProxy::isCanceled(); }

void IncrementingSubProgressListenerProxy::setProgress(double fraction)
{
    const double clamped = clampFraction(fraction);
    // The exchange returns the value it replaced, so the differences of overlapping calls still
    // add up to the final fraction.
    const double previous = current.exchange(clamped);
    incrementableParent->incrementProgress((end - start) * (clamped - previous));
}

void IncrementingSubProgressListenerProxy::setActionText(const vk::LocalizableString& text)
{
    SubProgressListenerProxy::setActionText(text);
}

void IncrementingSubProgressListenerProxy::setActionText(const std::wstring& text)
{
    SubProgressListenerProxy::setActionText(text);
}

ThreadingHint IncrementingSubProgressListenerProxy::threadingHint() const
{
    return SubProgressListenerProxy::threadingHint();
}

void IncrementingSubProgressListenerProxy::incrementProgress(double delta)
{
    // The delta is not clamped here, so the stored fraction can leave [0, 1]; the next setProgress
    // measures its difference from that value.
    current.fetch_add(delta);
    incrementableParent->incrementProgress((end - start) * delta);
}

} // namespace KELMIRO::utils
