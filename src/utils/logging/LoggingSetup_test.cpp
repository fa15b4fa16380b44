#include "utils/logging/LoggingSetup.h"

#include <boost/log/core/core.hpp>
#include <gtest/gtest.h>

namespace {

TEST(LoggingSetup, SwitchesLoggingCoreOffOnFirstCallOnly)
{
    auto core = boost::log::core::get();
    const bool before = core->get_logging_enabled();

    const auto& first = KELMIRO::utils::loggingSetup();
    EXPECT_FALSE(core->get_logging_enabled());

    core->set_logging_enabled(true);
    const auto& second = KELMIRO::utils::loggingSetup();
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(core->get_logging_enabled()) << "a later call must not switch the core off again";

    core->set_logging_enabled(before);
}

} // namespace
