#pragma once

#include "utils/ProgressListener.h"

#include <string>

namespace KELMIRO::utils {

// Gives a stage of an operation its own 0 to 1 mapped onto [start, end] of
// its parent's range, and prefixes the stage's action texts and log lines.
// Keeps no changing state, so any thread that may call the parent may call
// it. The parent is not owned and must outlive the proxy.
class SubProgressListenerProxy : public ProgressListener
{
public:
    using ParentListener = ProgressListener;

    // The range is taken as given: start may exceed end, and values outside
    // 0 to 1 are kept. `parent` must not be null.
    SubProgressListenerProxy(ProgressListener* parent, double start, double end, std::wstring actionTextPrefix = {},
                             std::wstring logPrefix = {});

    // Each line (up to and including its line feed) goes to the parent as a
    // call of its own with the log prefix in front; an empty text sends
    // nothing.
    void log(const std::wstring& text) override;
    bool isCanceled() const override;
    // The fraction is clamped to [0, 1] (a NaN passes) and mapped.
    void setProgress(double fraction) override;
    // The prefix as plain text followed by the text, which stays localizable.
    void setActionText(const vk::LocalizableString& text) override;
    void setActionText(const std::wstring& text) override;
    ThreadingHint threadingHint() const override;

protected:
    // Values above 1 become 1, below 0 become 0; others, NaN included, pass.
    static double clampFraction(double fraction) noexcept;

    ProgressListener* parent;
    double start;
    double end;
    std::wstring actionTextPrefix;
    std::wstring logPrefix;
};

} // namespace KELMIRO::utils
