/*
 * Feeds a recording listener through the base interface and compares what arrives, then checks the
 * hint a fresh listener gives.
 */
#include "utils/ProgressListener.h"

#include "utils/testing/ProgressTesting.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using KELMIRO::utils::ProgressListener;
using KELMIRO::utils::testing::RecordingListener;

TEST(ProgressListener, FormatConveniencesPassTheFormattedText)
{
    RecordingListener recording;
    // Overloads declared in a derived class can hide those of its base, so the format versions are
    // called through the base type.
    ProgressListener& listener = recording;
    listener.log(boost::wformat(L"%1% of %2% files") % 3 % 7);
    listener.setActionText(boost::wformat(L"Fitting %1%") % L"layer");
    EXPECT_EQ(recording.logs, std::vector<std::wstring>{L"3 of 7 files"});
    EXPECT_EQ(recording.actionTexts, std::vector<std::wstring>{L"Fitting layer"});
}

TEST(ProgressListener, DefaultThreadingHintIsHardwareConcurrencyBelowNormal)
{
    RecordingListener listener;
    const auto hint = static_cast<const ProgressListener&>(listener).threadingHint();
    // hardware_concurrency may return 0 when unknown; one thread is expected then.
    EXPECT_EQ(hint.threadCount(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_EQ(hint.priority(), -5);
}

} // namespace
