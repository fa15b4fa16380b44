/*
 * Pins the index and spelling of the built-in severities and channels, and the index that a name
 * added at run time receives.
 */
#include "utils/logging/LoggingEnumerations.h"

#include <gtest/gtest.h>

namespace {

using base::logging::EChannel;
using base::logging::ESeverity;

TEST(LoggingEnumerations, SeverityAndChannelNamesInIndexOrder)
{
    const struct
    {
        ESeverity value;
        int index;
        const wchar_t* name;
    } severities[] = {
        {ESeverity::trace, 0, L"trace"}, {ESeverity::debug, 1, L"debug"}, {ESeverity::info, 2, L"info"},
        {ESeverity::warning, 3, L"warning"}, {ESeverity::error, 4, L"error"}, {ESeverity::fatal, 5, L"fatal"},
    };
    for (const auto& c : severities) {
        EXPECT_EQ(c.value.entry()->index, c.index) << c.name;
        EXPECT_EQ(c.value.wstring(), c.name);
    }
    // Names are case-sensitive: "Info" does not match "info" and comes after the built-in 0 to 5.
    EXPECT_EQ(ESeverity(L"Info").entry()->index, 6) << "a capitalised name is a new name";

    EXPECT_EQ(EChannel(EChannel::Ymf).wstring(), L"Ymf");
    EXPECT_EQ(EChannel(EChannel::decode).wstring(), L"decode");
    // "Xml" follows Ymf at 0 and decode at 1.
    EXPECT_EQ(EChannel(L"Xml").entry()->index, 2);
}

} // namespace
