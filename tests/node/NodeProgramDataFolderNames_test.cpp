// The node program keeps its files under the exact bytes of the data folder
// it was given, also when that name is not UTF-8, whatever the locale: CTest
// runs the suite under a UTF-8 locale, under "C" and under a locale the
// machine lacks, and the node runs under the test's LC_ALL.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "node/testing/NodeTestSupport.h"
#include "test-master/TestMaster.h"
#include "vk/base/testing/NameTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using NodeProgramTesting::readFile;

TEST(NodeProgramDataFolderNamesInAnyLocale, KeepsTheIdentifierUnderTheExactBytesOfADataFolderThatIsNotUtf8)
{
    const NodeTesting::TemporaryFolder folder;
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    const std::filesystem::path named = folder.path() / vk::testing::nameNotUtf8.bytes;
    std::filesystem::create_directories(named);
    const struct
    {
        const char* why;
        std::vector<std::string> environment;
        std::filesystem::path dataFolder;
    } starts[] = {
        {"XDG_DATA_HOME",
         {"XDG_DATA_HOME=" + (named / "data").string(), "HOME=" + folder.path().string()},
         named / "data" / "Vemko" / "KELMIRO Processing Node"},
        {"HOME without XDG_DATA_HOME",
         {"HOME=" + named.string()},
         named / ".local" / "share" / "Vemko" / "KELMIRO Processing Node"},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(std::string(start.why) + " below " + vk::testing::nameNotUtf8Shown);
        NodeProcess::Options options;
        options.environment = start.environment;
        for (const std::string& setting : NodeProgramTesting::localeSetting())
            options.environment->push_back(setting);
        options.environment->push_back("PATH=/usr/bin:/bin");
        NodeProcess node({"--server", "127.0.0.1", "--port", std::to_string(port)}, folder.path(), options);
        std::string identifier;
        {
            Distribution::Testing::TestMaster master(NodeProgramTesting::masterSettings(port));
            ASSERT_TRUE(NodeProgramTesting::connectWhenReady(master, node)) << node.output() << node.errors();
            identifier = boost::uuids::to_string(std::get<0>(master.handshake()));
        }
        node.signal(SIGTERM);
        EXPECT_EQ(node.waitForExit(NodeTesting::patience), std::optional<int>(0))
            << node.output() << node.errors();
        EXPECT_EQ(node.errors(), "");
        EXPECT_EQ(readFile(start.dataFolder / "node.uuid"), identifier);
    }
    // No folder of another name beside them: U+FFFD in place of the bytes.
    std::vector<std::string> replaced;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().filename().string().find("\xef\xbf\xbd") != std::string::npos)
            replaced.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(replaced, testing::IsEmpty());
}

} // namespace
