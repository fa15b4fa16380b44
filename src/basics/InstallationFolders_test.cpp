/*
 * Checks both sources of the folders and names: the program file when there is no Qt application
 * object, and the application object when the fixture has created one. The tests without Qt assert
 * first that no instance is left over.
 */
#include "basics/InstallationFolders.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <QCoreApplication>
#include <QString>
#include <QVariant>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Libraries::Basics;
namespace fs = boost::filesystem;

fs::path testProgram()
{
    // Reads the link directly, so the expected values do not come from the functions under test.
    return fs::read_symlink("/proc/self/exe");
}

// A Qt application object for the length of one test.
class WithQtApplication : public ::testing::Test
{
protected:
    WithQtApplication() : application_(std::make_unique<QCoreApplication>(argc_, argv_)) {}

    QCoreApplication& application() { return *application_; }

private:
    // QCoreApplication keeps a reference to argc and uses argv for its whole life. These members
    // stand before application_, so they are ready when it is built and are destroyed after it.
    int argc_ = 1;
    char name_[12] = "basics_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
};

TEST(ApplicationFolder, IsTheCanonicalFolderOfTheProgramFile)
{
    EXPECT_EQ(applicationFolder(), fs::canonical(testProgram().parent_path()));
}

TEST(DataRootPath, WithoutQtApplicationIsTheApplicationFolder)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(dataRootPath(), applicationFolder());
    EXPECT_EQ(dataPath("tables/cie.txt"), applicationFolder() / "tables/cie.txt");
}

TEST_F(WithQtApplication, DataRootPathFollowsTheApplicationProperty)
{
    EXPECT_EQ(dataRootPath(), applicationFolder()) << "property not set";

    const vk::testing::TemporaryFolder temp;
    temp.makeFolder("data/sub");
    // The ".." must be resolved away: data/sub/.. becomes data. The folder sub has to exist for
    // that.
    application().setProperty("DataRootPath", QString::fromStdWString(vk::widePath(temp.path() / "data/sub/..")));
    EXPECT_EQ(dataRootPath(), temp.path() / "data");
    EXPECT_EQ(dataPath("x.txt"), temp.path() / "data/x.txt");
}

TEST(ApplicationNameAndVersion, WithoutQtApplicationComeFromTheProgramFile)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(applicationName(), vk::widePath(testProgram().stem()));
    EXPECT_EQ(applicationVersion(), L"2023.2 (28415) SP1");
}

TEST_F(WithQtApplication, ApplicationNameAndVersionComeFromTheQtApplication)
{
    QCoreApplication::setApplicationName("KELMIRO Processing Node");
    QCoreApplication::setApplicationVersion("9.8.7");
    EXPECT_EQ(applicationName(), L"KELMIRO Processing Node");
    EXPECT_EQ(applicationVersion(), L"9.8.7");
    // Name and version are static in Qt and outlive the application object, so they are cleared
    // for the tests that follow.
    QCoreApplication::setApplicationName(QString());
    QCoreApplication::setApplicationVersion(QString());
}

} // namespace
