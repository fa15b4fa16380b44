#include "measurement/CxFAdaptors.h"

#include "measurement/testing/CxFLogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using KELMIRO::cxf::CxFReadAdaptor;
using KELMIRO::cxf::CxFWriteAdaptor;
using KELMIRO::cxf::testing::CxFLogCapture;

TEST(CxFAdaptors, WriterOfAnUnknownVersionIsRefusedWithAnError)
{
    for (const int version : {2, -1}) {
        CxFLogCapture log;
        EXPECT_EQ(CxFWriteAdaptor::create(version), nullptr) << version;
        EXPECT_EQ(log.text(), "error| Unsupported CxF version\n") << version;
    }
}

TEST(CxFAdaptors, FileNoBindingParsesGivesNothingAndAQuotedWarning)
{
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "cxf_adaptors_test";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "plain\\text \"file\".txt";
    std::ofstream(file) << "just text\n";

    CxFLogCapture log;
    EXPECT_EQ(CxFReadAdaptor::create(file.wstring()), nullptr);
    const std::string quoted = "\"" + folder.string() + "/plain\\\\text \\\"file\\\".txt\"";
    EXPECT_EQ(log.text(), "warning|" + quoted + " is not a supported CxF file\n");

    CxFLogCapture missingLog;
    EXPECT_EQ(CxFReadAdaptor::create((folder / "missing.cxf").wstring()), nullptr);
    EXPECT_NE(missingLog.text().find("missing.cxf\" is not a supported CxF file"), std::string::npos);
    std::filesystem::remove_all(folder);
}

} // namespace
