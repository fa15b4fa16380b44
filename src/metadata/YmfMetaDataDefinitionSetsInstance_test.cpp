/*
 * Runs the process-wide loading once against a temporary folder and checks the folder list, the
 * error report and the sets kept. The order matters: environment and application first, then the
 * definition files, then the first request for the sets, since later requests do not read again.
 */
#include "metadata/YmfMetaDataDefinitionSets.h"

#include "basics/ExceptionList.h"
#include "basics/FileFormatException.h"
#include "metadata/testing/DefinitionsReading.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>
#include <QVariant>
#include <gtest/gtest.h>

#include <cstdlib>

namespace Libraries::Materials::MetaData {
namespace {

namespace fs = boost::filesystem;

// The process-wide sets are loaded once per process, so this executable holds
// this one test: the data folder and Qt's locations point into a temporary
// folder, never at the user's own definitions.
TEST(YmfMetaDataDefinitionSetsInstance, ReportsTheLoadErrorsOnceAndKeepsTheSets)
{
    vk::testing::TemporaryFolder folder;
    // On Linux Qt derives its application-data locations from this variable, so it has to be set
    // before the folders are asked for.
    setenv("XDG_DATA_HOME", (folder.path() / "xdg").c_str(), 1);
    int argc = 1;
    char name[] = "metadata_definition_sets_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    application.setProperty("DataRootPath", QString::fromStdWString(vk::widePath(folder.path())));

    const auto folders = YmfMetaDataDefinitionSets::definitionsFolders();
    ASSERT_EQ(folders.size(), 2u) << "the two Qt locations coincide on Linux and are listed once";
    EXPECT_EQ(folders[0], folder.path() / "Data/Ymf/Definitions");
    EXPECT_EQ(folders[1],
              vk::utf8BoostPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdWString())
                  / "Definitions");

    // This file and the next share the identifier "Same" but differ in root node, so the
    // identifier alone causes the conflict.
    folder.writeFile("Data/Ymf/Definitions/one.xml",
                     testing::definitionsDocument("", R"(ID="Same" DisplayName="" YmfNode="one")"));
    folder.writeFile("Data/Ymf/Definitions/two.xml",
                     testing::definitionsDocument("", R"(ID="Same" DisplayName="" YmfNode="two")"));
    // The third file goes into the Qt location, which shows that the second folder is read too.
    const fs::path local = folders[1];
    folder.writeFile(fs::relative(local / "three.xml", folder.path()),
                     testing::definitionsDocument("", R"(ID="Three" DisplayName="" YmfNode="three")"));

    try {
        YmfMetaDataDefinitionSets::getInstance();
        FAIL() << "the conflict was not reported";
    } catch (const Basics::Exceptions::ExceptionList& list) {
        // Three files with one clash give one error: the second set named "Same" is refused, and
        // "Three" still loads.
        ASSERT_EQ(list.exceptions().size(), 1u);
        EXPECT_THROW(std::rethrow_exception(list.exceptions()[0]), Basics::Exceptions::FileFormatException);
    }

    // The first call threw, yet this one returns normally with the two accepted sets, in the order
    // of the folders.
    const auto sets = YmfMetaDataDefinitionSets::getInstance();
    ASSERT_EQ(sets->sets.size(), 2u);
    EXPECT_EQ(sets->sets[0]->id, L"Same");
    EXPECT_EQ(sets->sets[1]->id, L"Three");
    // Pointer equality: a repeated call hands out the same object and loads nothing new.
    EXPECT_EQ(YmfMetaDataDefinitionSets::getInstance(), sets);
}

} // namespace
} // namespace Libraries::Materials::MetaData
