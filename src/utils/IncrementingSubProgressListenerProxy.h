#pragma once

#include "utils/SubProgressListenerProxy.h"

#include <atomic>
#include <string>

namespace KELMIRO::utils {

// One worker item of a parallel loop: it reports its own progress as a
// fraction from 0 to 1, and the proxy turns each change into an increment of
// `weight` times that change on the incrementable parent, so items need not
// know what the others did. Both listener sub-objects behave the same.
class IncrementingSubProgressListenerProxy : public SubProgressListenerProxy, public IncrementableProgressListener
{
public:
    using ParentListener = IncrementableProgressListener;

    // `parent` must not be null and must outlive the proxy.
    IncrementingSubProgressListenerProxy(IncrementableProgressListener* parent, double weight,
                                         std::wstring actionTextPrefix = {}, std::wstring logPrefix = {});

    void log(const std::wstring& text) override;
    bool isCanceled() const override;
    // Clamped to [0, 1]; a fraction that goes back gives a negative increment.
    void setProgress(double fraction) override;
    void setActionText(const vk::LocalizableString& text) override;
    void setActionText(const std::wstring& text) override;
    ThreadingHint threadingHint() const override;
    void incrementProgress(double delta) override;

private:
    IncrementableProgressListener* incrementableParent;
    std::atomic<double> current{0.0};
};

} // namespace KELMIRO::utils
