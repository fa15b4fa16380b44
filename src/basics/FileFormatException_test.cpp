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
    const Case cases[] = {
        {{}, L"", L"The file has an invalid format."},
        {{}, L"bad header", L"The file has an invalid format (bad header)."},
        {L"/in/target.xml", L"", L"The file \"/in/target.xml\" has an invalid format."},
        {L"/in/target.xml", L"XML format error", L"The file \"/in/target.xml\" has an invalid format (XML format error)."},
        {L"/" + std::wstring(4100, L'x'), std::wstring(4097, L'v'),
         L"The file \"/" + std::wstring(4095, L'x') + L"[... cut, 4101 characters in all]\" has an invalid format ("
             + std::wstring(4096, L'v') + L"[... cut, 4097 characters in all])."},
    };
    for (const Case& c : cases) {
        const FileFormatException e(c.path, c.details);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.details(), c.details);
        EXPECT_EQ(e.path(), c.path);
    }
}

// Registered under C.UTF-8 and under C.
TEST(FileFormatExceptionInAnyLocale, MessageNamesThePathAsUtf8)
{
    using vk::testing::germanName;
    using vk::testing::japaneseName;
    using vk::testing::nameNotUtf8;
    using vk::testing::nameNotUtf8ShownWide;
    const struct
    {
        std::string bytes;
        std::wstring shown;
    } cases[] = {
        {"/in/" + germanName.bytes + ".xml", L"/in/" + germanName.wide + L".xml"},
        {"/in/" + japaneseName.bytes + ".xml", L"/in/" + japaneseName.wide + L".xml"},
        {"/in/" + nameNotUtf8.bytes + ".xml", L"/in/" + nameNotUtf8ShownWide + L".xml"},
    };
    for (const auto& c : cases) {
        const FileFormatException e(boost::filesystem::path(c.bytes), L"bad header");
        EXPECT_EQ(e.message(), L"The file \"" + c.shown + L"\" has an invalid format (bad header).") << c.bytes;
    }
}

} // namespace
