#include "vk/base/Utf8BoostPath.h"
#include "vk/base/Utf8Path.h"
#include "vk/base/testing/NameTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase
{
    std::wstring wide;
    std::string bytes;
};

const NameCase validNames[] = {
    {vk::testing::germanName.wide, vk::testing::germanName.bytes},
    {vk::testing::japaneseName.wide, vk::testing::japaneseName.bytes},
    {L"/tmp/a b/\U0001F600.ymf", "/tmp/a b/\xf0\x9f\x98\x80.ymf"},
};

// Registered under C.UTF-8 and under C: the conversions must not ask the locale.
TEST(Utf8PathInAnyLocale, WideNamesBecomeTheirUtf8BytesAndBack)
{
    for (const NameCase& name : validNames) {
        EXPECT_EQ(vk::utf8Path(name.wide).native(), name.bytes);
        EXPECT_EQ(vk::utf8BoostPath(name.wide).native(), name.bytes);
        EXPECT_EQ(vk::widePath(std::filesystem::path(name.bytes)), name.wide);
        EXPECT_EQ(vk::widePath(boost::filesystem::path(name.bytes)), name.wide);
        EXPECT_EQ(vk::displayPath(boost::filesystem::path(name.bytes)), name.wide);
    }
}

TEST(Utf8PathInAnyLocale, NamesThatAreNotUtf8AreRefusedByTheirEscapedBytes)
{
    const std::string bytes = "/data/Proben M\xe4rz/x\xff\xc3.ymf";
    EXPECT_EQ(vk::displayPath(std::filesystem::path(bytes)), L"/data/Proben M\\xe4rz/x\\xff\\xc3.ymf");
    try {
        vk::widePath(boost::filesystem::path(bytes));
        FAIL() << "no exception";
    } catch (const vk::InvalidPathName& error) {
        EXPECT_EQ(error.bytes(), bytes);
        EXPECT_EQ(error.message(), L"File name is not valid UTF-8: \"/data/Proben M\\xe4rz/x\\xff\\xc3.ymf\"");
        EXPECT_STREQ(error.what(), "File name is not valid UTF-8: \"/data/Proben M\\xe4rz/x\\xff\\xc3.ymf\"");
    }
    EXPECT_THROW(vk::widePath(std::filesystem::path(bytes)), vk::InvalidPathName);
    EXPECT_THROW(vk::utf8Path(std::wstring(1, static_cast<wchar_t>(0xD800))), std::range_error);
}

} // namespace
