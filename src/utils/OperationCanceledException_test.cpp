/*
 * Throws the exception and catches it as a std::runtime_error, so base class and text are checked
 * together.
 */
#include "utils/OperationCanceledException.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OperationCanceledException, IsRuntimeErrorWithFixedText)
{
    try {
        throw base::OperationCanceledException();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Operation canceled");
    }
}

} // namespace
