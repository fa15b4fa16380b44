/*
 * Checks how the message is put together from an optional path and optional details, and that long
 * parts are shortened in the message alone. A second test runs names from a shared table through
 * the same constructor.
 */
#include "basics/FileFormatException.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Libraries::Basics::Exceptions::FileFormatException;

TEST(FileFormatException, MessageNamesThePathAndAppendsTheDetails)
{
    struct Case
    {
        boost::filesystem::path path;
        std::wstring details;
        std::wstring message;
    };
    // Path and details are each optional, which gives the first four cases. The last one passes
    // the limit of 4096 characters in both parts: the path has 1 + 4100 = 4101, so the slash and
    // 4095 'x' remain, and the details lose one of their 4097.
    const Case cases[] = {
        {{}, L"", L"The file has an invalid format."},
        {{}, L"bad header", L"The file has an invalid format (bad header)."},
        {"/in/target.xml", L"", L"The file \"/in/target.xml\" has an invalid format."},
        {"/in/target.xml", L"XML format error", L"The file \"/in/target.xml\" has an invalid format (XML format error)."},
        {"/" + std::string(4100, 'x'), std::wstring(4097, L'v'),
         L"The file \"/" + std::wstring(4095, L'x') + L"[... cut, 4101 characters in all]\" has an invalid format ("
             + std::wstring(4096, L'v') + L"[... cut, 4097 characters in all])."},
    };
    for (const Case& c : cases) {
        const FileFormatException e(c.path, c.details);
        EXPECT_EQ(e.message(), c.message);
        // Also holds for the cut case: the accessors return the full values.
        EXPECT_EQ(e.details(), c.details);
        EXPECT_EQ(e.path(), c.path);
    }
}

// Registered under C.UTF-8 and under C.
TEST(FileFormatExceptionInAnyLocale, MessageNamesThePathAsUtf8)
{
    for (const vk::testing::Name& name : vk::testing::namesOnDisk) {
        const FileFormatException e(boost::filesystem::path("/in/" + name.bytes + ".xml"), L"bad header");
        EXPECT_EQ(e.message(), L"The file \"/in/" + name.shown + L".xml\" has an invalid format (bad header).")
            << name.label;
    }
}

} // namespace
