#include "utils/QuotedPathForLog.h"

#include <gtest/gtest.h>

namespace {

using KELMIRO::utils::quotedPathForLog;

TEST(QuotedPathForLog, QuotesWholePathOrLastElement)
{
    const boost::filesystem::path path = "/data/jobs/sample.ymf";
    EXPECT_EQ(quotedPathForLog(path, true), L" \"/data/jobs/sample.ymf\"");
    EXPECT_EQ(quotedPathForLog(path, false), L" \"sample.ymf\"");
    EXPECT_EQ(quotedPathForLog(boost::filesystem::path(), true), L" \"\"");
}

} // namespace
