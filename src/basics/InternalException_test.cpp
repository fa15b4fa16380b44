/*
 * Checks that details hold the bare text and the message adds the prefix, with a '%' that must not
 * be read as a format directive.
 */
#include "basics/InternalException.h"

#include <gtest/gtest.h>

namespace {

using Libraries::Basics::Exceptions::InternalException;

TEST(InternalException, KeepsTheTextAsDetailsAndShowsItInTheMessage)
{
    const InternalException e(L"index 7 out of range (100%)");
    EXPECT_EQ(e.details(), L"index 7 out of range (100%)");
    EXPECT_EQ(e.message(), L"Internal error: index 7 out of range (100%)");
    EXPECT_STREQ(e.what(), "Internal error: index 7 out of range (100%)");
}

} // namespace
