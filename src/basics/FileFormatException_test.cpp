#include "basics/FileFormatException.h"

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
    };
    for (const Case& c : cases) {
        const FileFormatException e(c.path, c.details);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.details(), c.details);
        EXPECT_EQ(e.path(), c.path);
    }
}

} // namespace
