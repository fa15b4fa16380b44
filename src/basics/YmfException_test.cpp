/*
 * Checks the message of every YmfException code, the fallback for codes outside the table, and the
 * way unusual arguments reach the texts. The tests build exceptions directly and compare the wide
 * message(), the narrow what() and the accessors, which must return the arguments unchanged even
 * where the message alters or shortens them.
 */
#include "basics/YmfException.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Libraries::Basics::Exceptions::YmfException;
using Libraries::Basics::Exceptions::YmfExceptionCode;

TEST(YmfException, MessageTableFillsTheArgumentsInTheCodesOrder)
{
    struct Case
    {
        // A plain int, because 14 and -1 have no enumerator; they sit just outside the table on
        // either side.
        int code;
        std::wstring message;
    };
    const Case cases[] = {
        {0, L"The file \"/lib/paint.ymf\" is not a valid Ymf file."},
        {1, L"The Ymf file \"/lib/paint.ymf\" could not be created."},
        {2, L"The Ymf format of the file \"/lib/paint.ymf\" is not supported any more."},
        {3, L"The Ymf file \"/lib/paint.ymf\" has version 0.9. Editing and other manipulations are only supported "
            L"for Ymf file versions 1.0 and above."},
        {4, L"Material \"Red\" not found in file \"/lib/paint.ymf\"."},
        {5, L"No representation found for material \"Red\" in file \"/lib/paint.ymf\"."},
        {6, L"The material name \"Red\" already exists in the file \"/lib/paint.ymf\"."},
        {7, L"The material \"Red\" could not be added to the file \"/lib/paint.ymf\"."},
        {8, L"The material \"Red\" could not be renamed to \"Blue\" in the file \"/lib/paint.ymf\"."},
        {9, L"The material \"Red\" could not be removed from the file \"/lib/paint.ymf\"."},
        {10, L"Preview image for \"/lib/paint.ymf\" could not be created."},
        {11, L"A measurement for material \"Red\" could not be added to the file \"/lib/paint.ymf\"."},
        {12, L"A measurement for material \"Red\" could not be modified in file \"/lib/paint.ymf\"."},
        {13, L"A measurement for material \"Red\" could not be removed from the file \"/lib/paint.ymf\"."},
        {14, L"Ymf exception 14."},
        {-1, L"Ymf exception -1."},
    };
    for (const Case& c : cases) {
        // Every case gets all four arguments with distinct values, so a row that used the wrong
        // one, or the right ones in the wrong order, would change the text.
        const YmfException e(static_cast<YmfExceptionCode>(c.code), "/lib/paint.ymf", L"Red", L"Blue", L"0.9");
        EXPECT_EQ(e.message(), c.message) << "code " << c.code;
        EXPECT_EQ(static_cast<int>(e.code()), c.code);
    }
}

TEST(YmfException, KeepsItsArgumentsAndTheirTextsReachWhat)
{
    const YmfException e(YmfExceptionCode::MaterialNotRenamed, vk::utf8BoostPath(L"/lib/p\u00E4int.ymf"), L"R%s\u20AC",
                         L"Blue", L"");
    EXPECT_EQ(e.file(), boost::filesystem::path("/lib/p\xc3\xa4int.ymf"));
    EXPECT_EQ(e.materialName(), L"R%s\u20AC");
    EXPECT_EQ(e.secondName(), L"Blue");
    EXPECT_EQ(e.version(), L"");
    EXPECT_STREQ(e.what(), "The material \"R%s?\" could not be renamed to \"Blue\" in the file \"/lib/p\xE4int.ymf\".")
        << "a '%' in an argument is text, not a placeholder";
}

TEST(YmfException, MessageShowsABoundedPartOfVeryLongNames)
{
    // Four characters over the limit: the message keeps the first 4096 and then states the full
    // length, 4100, while materialName() still returns the whole name.
    const std::wstring longName(4100, L'm');
    const YmfException e(YmfExceptionCode::MaterialNotFound, "/lib/paint.ymf", longName, L"", L"");
    EXPECT_EQ(e.message(), L"Material \"" + longName.substr(0, 4096) + L"[... cut, 4100 characters in all]\" not found in "
                                                                          L"file \"/lib/paint.ymf\".");
    EXPECT_EQ(e.materialName(), longName);
}

// Registered under C.UTF-8 and under C.
TEST(YmfExceptionInAnyLocale, MessageNamesTheFileAsUtf8)
{
    // The path is made from the raw bytes and the expected message from the matching wide text, so
    // the conversion must not depend on the locale the process runs in. The label tells which name
    // failed.
    for (const vk::testing::Name& name : vk::testing::namesOnDisk) {
        const YmfException e(YmfExceptionCode::InvalidFile, boost::filesystem::path("/lib/" + name.bytes + ".ymf"), L"",
                             L"", L"");
        EXPECT_EQ(e.message(), L"The file \"/lib/" + name.shown + L".ymf\" is not a valid Ymf file.") << name.label;
    }
}

} // namespace
