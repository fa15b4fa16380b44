/*
 * Pins the exact wording of the messages for each way they are built: from the table of codes,
 * from the table plus an attached error, from the error alone, and from the bare number. The
 * helpers make codes out of plain integers and a permission error whose text comes from the
 * platform. Further tests cover the cut of long paths, the lifetime of the attached error, the
 * narrow text, and names from a shared table.
 */
#include "basics/FilesystemException.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>

namespace {

using Libraries::Basics::Exceptions::FilesystemException;
using Libraries::Basics::Exceptions::FilesystemExceptionCode;

// The enum has a fixed underlying type, so numbers without an enumerator, such as 15 or -4, are
// valid values too.
FilesystemExceptionCode code(int value)
{
    return static_cast<FilesystemExceptionCode>(value);
}

// Widens char by char, which is right for ASCII only.
std::wstring wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

boost::filesystem::filesystem_error permissionDenied(const boost::filesystem::path& first = {},
                                                     const boost::filesystem::path& second = {})
{
    const auto ec = std::make_error_code(std::errc::permission_denied);
    // Carries the errno number of the standard code over to Boost's generic category, so that both
    // describe the same condition.
    return boost::filesystem::filesystem_error("operation failed", first, second,
                                               boost::system::error_code(ec.value(), boost::system::generic_category()));
}

// Asked from the library at run time, so the tests do not depend on the platform's wording.
const std::wstring kDeniedText = wide(std::make_error_code(std::errc::permission_denied).message());

TEST(FilesystemException, MessageTableNamesThePathInGenericForm)
{
    struct Case
    {
        int code;
        std::wstring message;
    };
    // Each case gets the same two paths, and only code 7 shows the second. Codes 0, 15 and -4 have
    // no table entry and no error is attached, so they end in the numbered fallback.
    const Case cases[] = {
        {1, L"The file \"/data/in/a b.txt\" was not found."},
        {2, L"The folder \"/data/in/a b.txt\" was not found."},
        {3, L"The file or folder \"/data/in/a b.txt\" was not found."},
        {4, L"The file \"/data/in/a b.txt\" is write protected."},
        {5, L"The file \"/data/in/a b.txt\" could not be read."},
        {6, L"The file \"/data/in/a b.txt\" could not be written."},
        {7, L"The file \"/data/in/a b.txt\" could not be copied to \"/data/out/c.txt\"."},
        {8, L"The file \"/data/in/a b.txt\" could not be deleted."},
        {9, L"The file or folder \"/data/in/a b.txt\" could not be deleted."},
        {10, L"The folder \"/data/in/a b.txt\" could not be created."},
        {11, L"Cannot write to the folder \"/data/in/a b.txt\"."},
        {12, L"No unique filename found for \"/data/in/a b.txt\"."},
        {0, L"File system exception 0."},
        {13, L"The file \"/data/in/a b.txt\" is in use by another program."},
        {14, L"The file \"/data/in/a b.txt\" changed while it was read."},
        {15, L"File system exception 15."},
        {-4, L"File system exception -4."},
    };
    for (const Case& c : cases) {
        const FilesystemException e(code(c.code), "/data/in/a b.txt", "/data/out/c.txt");
        EXPECT_EQ(e.message(), c.message) << "code " << c.code;
        EXPECT_EQ(static_cast<int>(e.code()), c.code);
        EXPECT_FALSE(e.error());
    }
}

TEST(FilesystemException, OnlyTheCopyMessageUsesTheSecondPath)
{
    const FilesystemException e(FilesystemExceptionCode::FileNotFound, "/a.txt", "/b.txt");
    EXPECT_EQ(e.message(), L"The file \"/a.txt\" was not found.");
    // The path is kept even though the message leaves it out.
    EXPECT_EQ(e.secondPath(), boost::filesystem::path("/b.txt"));
}

TEST(FilesystemException, AppendsTheTextOfAnAttachedError)
{
    const auto error = permissionDenied("/data/x.txt");
    const FilesystemException e(FilesystemExceptionCode::FileNotReadable, "/data/x.txt", &error);
    // The table sentence keeps its full stop; a space, the error's text and another full stop
    // follow.
    EXPECT_EQ(e.message(), L"The file \"/data/x.txt\" could not be read. " + kDeniedText + L".");
}

TEST(FilesystemException, WithoutCodeTheErrorSpeaksForItself)
{
    struct Case
    {
        boost::filesystem::path first;
        boost::filesystem::path second;
        std::wstring message;
    };
    // The first path follows a colon and the second a comma, each in quotes and only when not
    // empty. This form has no closing full stop.
    const Case cases[] = {
        {{}, {}, kDeniedText},
        {"/data/x.txt", {}, kDeniedText + L": \"/data/x.txt\""},
        {"/data/x.txt", "/data/y.txt", kDeniedText + L": \"/data/x.txt\", \"/data/y.txt\""},
    };
    for (const Case& c : cases) {
        const auto error = permissionDenied(c.first, c.second);
        // "/ignored" must not show up in the message, since without a code the paths come from the
        // error.
        const FilesystemException e(FilesystemExceptionCode::None, "/ignored", &error);
        EXPECT_EQ(e.message(), c.message);
    }
}

TEST(FilesystemException, MessageShowsABoundedPartOfAVeryLongPathAndKeepsThePathWhole)
{
    // Longer than any path Linux accepts: only a peer's job names such a thing.
    const std::string longPath = "/" + std::string(5000, 'd');
    // The path has 1 + 5000 = 5001 characters. The first 4096 are shown, which are the slash and
    // 4095 'd', and the marker gives the full length.
    const std::wstring shown = L"/" + std::wstring(4095, L'd') + L"[... cut, 5001 characters in all]";

    // Each path is cut by itself, so the long source does not use up the room of the target.
    const FilesystemException copy(FilesystemExceptionCode::FileNotCopied, longPath, longPath);
    EXPECT_EQ(copy.message(), L"The file \"" + shown + L"\" could not be copied to \"" + shown + L"\".");
    EXPECT_EQ(copy.path(), boost::filesystem::path(longPath));
    EXPECT_EQ(copy.secondPath(), boost::filesystem::path(longPath));

    // The error's paths go through the same cut; the short second one stays as it is.
    const auto error = permissionDenied(longPath, "/short");
    const FilesystemException withoutCode(FilesystemExceptionCode::None, "/ignored", &error);
    EXPECT_EQ(withoutCode.message(), kDeniedText + L": \"" + shown + L"\", \"/short\"");

    // Exactly 4096 characters, the longest path shown without a marker; one more would be cut.
    const std::string longest = "/" + std::string(4095, 'd');
    EXPECT_EQ(FilesystemException(FilesystemExceptionCode::FileNotFound, longest).message(),
              L"The file \"/" + std::wstring(4095, L'd') + L"\" was not found.");
}

TEST(FilesystemException, KeepsItsOwnCopyOfTheErrorAndSharesItWithCopies)
{
    // Declared outside the block so that the copy outlives both the original exception and the
    // local error.
    std::optional<FilesystemException> copy;
    {
        const auto error = permissionDenied("/data/x.txt");
        const FilesystemException original(FilesystemExceptionCode::FolderNotWritable, "/data", &error);
        ASSERT_TRUE(original.error());
        // A different address shows that the exception holds its own copy and not the caller's
        // object.
        EXPECT_NE(original.error().get(), &error);
        copy.emplace(original);
        // Compares the pointers: copying the exception shares the error instead of duplicating it.
        EXPECT_EQ(copy->error(), original.error());
    }
    // The local error and the original are gone by now, so this reads the shared copy that the
    // remaining exception keeps alive.
    EXPECT_EQ(copy->error()->path1(), boost::filesystem::path("/data/x.txt"));
    EXPECT_EQ(copy->message(), L"Cannot write to the folder \"/data\". " + kDeniedText + L".");
}

TEST(FilesystemException, WhatGivesTheMessageOneBytePerCharacter)
{
    const FilesystemException e(FilesystemExceptionCode::FileNotFound,
                                vk::utf8BoostPath(L"/daten/gr\u00FC\u00DF \u20AC.txt"));
    // The two letters up to U+00FF become the bytes FC and DF, and the euro sign becomes '?'.
    EXPECT_STREQ(e.what(), "The file \"/daten/gr\xFC\xDF ?.txt\" was not found.");
}

TEST(FilesystemException, CanBeCaughtAsStdException)
{
    try {
        throw FilesystemException(FilesystemExceptionCode::FolderNotFound, "/x");
    } catch (const std::exception& e) {
        // what() is virtual, so a handler that knows only the standard base still gets the full
        // sentence.
        EXPECT_STREQ(e.what(), "The folder \"/x\" was not found.");
    }
}

// Registered under C.UTF-8 and under C: names are UTF-8 bytes whatever the
// locale, and a name that is not UTF-8 is shown with its bytes escaped.
TEST(FilesystemExceptionInAnyLocale, MessagesNameThePathsAsUtf8)
{
    for (const vk::testing::Name& name : vk::testing::namesOnDisk) {
        const std::wstring shown = L"/daten/" + name.shown;
        const boost::filesystem::path path("/daten/" + name.bytes);
        // The target lies below the path, so the name from the table appears in both places of the
        // message.
        const boost::filesystem::path target = path / "copy";

        const FilesystemException copy(FilesystemExceptionCode::FileNotCopied, path, target);
        EXPECT_EQ(copy.message(), L"The file \"" + shown + L"\" could not be copied to \"" + shown + L"/copy\".")
            << name.label;
        EXPECT_EQ(copy.path(), path);

        // Puts the same names through the form without a code, where they are taken from the error
        // instead of the constructor's path.
        const auto error = permissionDenied(path, target);
        const FilesystemException withoutCode(FilesystemExceptionCode::None, path, &error);
        EXPECT_EQ(withoutCode.message(), kDeniedText + L": \"" + shown + L"\", \"" + shown + L"/copy\"") << name.label;
    }
}

} // namespace
