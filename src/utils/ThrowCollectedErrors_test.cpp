/*
 * Checks the message built from the collected texts, including the skipping of empty ones. A list
 * that is empty or holds only empty texts must still throw, with the region name and colon alone.
 */
#include "utils/ThrowCollectedErrors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ThrowCollectedErrors, JoinsTheThreadsTextsInThreadOrder)
{
    struct Case
    {
        std::vector<std::string> errors;
        std::string message;
    };
    const Case cases[] = {
        {{"", "out of memory", "", "bad index"}, "Render Image: out of memory, bad index"},
        {{"only"}, "Render Image: only"},
        {{"a", "b", "c"}, "Render Image: a, b, c"},
        {{"", "", ""}, "Render Image: "},
        {{}, "Render Image: "},
        {{"", "", "last"}, "Render Image: last"},
    };
    for (const Case& c : cases) {
        try {
            KELMIRO::utils::throwCollectedErrors(c.errors, "Render Image");
            // Reached only if the call returns, which it must not do.
            ADD_FAILURE() << "returned";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

} // namespace
