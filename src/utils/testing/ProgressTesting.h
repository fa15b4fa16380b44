/*
 * Records progress calls so that a test can inspect them afterwards. One template overrides the
 * reporting methods of a chosen base and appends each call's argument to a list under a shared
 * mutex, so calls may come from several threads. A derived listener keeps increments and their sum
 * under the same mutex.
 */
#pragma once

// Listeners that record what reaches them, for the tests of progress code.

#include "utils/ProgressListener.h"
#include "vk/base/LocalizableString.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KELMIRO::utils::testing {

template <class Base>
class BasicRecordingListener : public Base
{
public:
    using Base::log;
    using Base::setActionText;

    void log(const std::wstring& text) override
    {
        std::lock_guard guard(mutex);
        logs.push_back(text);
    }
    // Atomic rather than locked, so a test can cancel while work is polling.
    bool isCanceled() const override { return canceled.load(); }
    void setProgress(double fraction) override
    {
        std::lock_guard guard(mutex);
        progress.push_back(fraction);
    }
    void setActionText(const vk::LocalizableString& text) override
    {
        std::lock_guard guard(mutex);
        localizableTexts.push_back(text);
    }
    void setActionText(const std::wstring& text) override
    {
        std::lock_guard guard(mutex);
        actionTexts.push_back(text);
    }
    ThreadingHint threadingHint() const override { return hint ? *hint : Base::threadingHint(); }

    // Hold it to read the lists while calls may still arrive; it is not recursive, so call no
    // recording method meanwhile.
    std::mutex mutex;
    std::vector<std::wstring> logs;
    std::vector<std::wstring> actionTexts;
    std::vector<vk::LocalizableString> localizableTexts;
    std::vector<double> progress;
    std::atomic<bool> canceled{false};
    std::optional<ThreadingHint> hint;
};

// Accumulates increments like a job's progress handler and records each
// running sum as the progress it reports.
class RecordingIncrementableListener : public BasicRecordingListener<IncrementableProgressListener>
{
public:
    // Increments of 0.25 and 0.5 leave sum at 0.75.
    void incrementProgress(double delta) override
    {
        std::lock_guard guard(mutex);
        increments.push_back(delta);
        sum += delta;
    }

    std::vector<double> increments;
    double sum = 0.0;
};

using RecordingListener = BasicRecordingListener<ProgressListener>;

} // namespace KELMIRO::utils::testing
