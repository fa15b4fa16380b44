#pragma once

#include "utils/ProgressListener.h"

#include <atomic>
#include <string>

namespace KELMIRO::utils {

// Stands between a parallel loop and the listener it was given: workers add
// increments from several threads, and the parent receives the running total
// as an ordinary progress fraction. The parent must be thread-safe; the
// totals it receives are fresh readings and may arrive out of order.
class IncrementableProgressListenerProxy : public IncrementableProgressListener
{
public:
    using ParentListener = ProgressListener;

    // `parent` must not be null and must outlive the proxy.
    explicit IncrementableProgressListenerProxy(ProgressListener* parent);

    void log(const std::wstring& text) override;
    bool isCanceled() const override;
    // Replaces the total (no clamping).
    void setProgress(double fraction) override;
    void setActionText(const vk::LocalizableString& text) override;
    void setActionText(const std::wstring& text) override;
    ThreadingHint threadingHint() const override;
    void incrementProgress(double delta) override;

private:
    ProgressListener* parent;
    std::atomic<double> total{0.0};
};

} // namespace KELMIRO::utils
