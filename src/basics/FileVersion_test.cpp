/*
 * Checks the two forms of a version's text and which names lead to the running program. The
 * program's own path comes from modulePath(), the same source that readFileVersion() uses.
 */
#include "basics/FileVersion.h"

#include "basics/PathForms.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

using Libraries::Basics::FileVersion;
using Libraries::Basics::readFileVersion;

FileVersion version(int major, int minor, int build, int revision, const std::wstring& text)
{
    FileVersion result;
    result.major = major;
    result.minor = minor;
    result.build = build;
    result.revision = revision;
    result.text = text;
    return result;
}

TEST(FileVersion, ToStringPrefersTheText)
{
    EXPECT_EQ(version(1, 2, 3, 4, L"").toString(), L"1.2.3.4");
    // The text wins although the numbers are set; alone they would give "2023.2.28415.0".
    EXPECT_EQ(version(2023, 2, 28415, 0, L"2023.2 (28415) SP1").toString(), L"2023.2 (28415) SP1");
    // Numbers print as plain signed decimals, without grouping or clamping.
    EXPECT_EQ(version(-1, 0, 65535, 12345, L"").toString(), L"-1.0.65535.12345");
    EXPECT_EQ(FileVersion().toString(), L"0.0.0.0");
}

TEST(ReadFileVersion, TheRunningProgramCarriesTheBuildVersion)
{
    const std::wstring program = vk::widePath(Libraries::Basics::detail::modulePath());
    // Four ways to name the program: empty, its path, the path in quotes, and a bare pair of
    // quotes, which is empty once the quotes are removed.
    for (const std::wstring& name : {std::wstring(), program, L"\"" + program + L"\"", std::wstring(L"\"\"")}) {
        const FileVersion version = readFileVersion(name);
        EXPECT_EQ(version.text, L"2023.2 (28415) SP1");
        EXPECT_EQ(version.toString(), L"2023.2 (28415) SP1");
    }
}

TEST(ReadFileVersion, OtherFilesHaveNoVersion)
{
    const vk::testing::TemporaryFolder temp;
    const boost::filesystem::path other = temp.writeFile("tool.exe");
    // A file that exists and one that does not must give the same result, and the missing one must
    // not throw.
    for (const boost::filesystem::path& name : {other, temp.path() / "missing.exe"}) {
        const FileVersion version = readFileVersion(vk::widePath(name));
        EXPECT_EQ(version.major, 0);
        EXPECT_EQ(version.minor, 0);
        EXPECT_EQ(version.build, 0);
        EXPECT_EQ(version.revision, 0);
        EXPECT_EQ(version.text, L"");
        EXPECT_EQ(version.toString(), L"0.0.0.0");
    }
}

} // namespace
