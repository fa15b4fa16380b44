#include "measurement/CxFAdaptors.h"

#include "cxf/CxF3.h"
#include "measurement/testing/CxFLogCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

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

// The address space the process maps now, in bytes.
std::size_t mappedBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoul(line.substr(7)) * 1024;
    return 0;
}

// In a child process whose address space may grow by `allowance` bytes only:
// exits 0 when `check` holds, 1 when it does not, 2 when memory ran out.
[[noreturn]] void runWithin(std::size_t allowance, const std::function<bool()>& check)
{
    const rlimit limit{mappedBytes() + allowance, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    try {
        std::_Exit(check() ? 0 : 1);
    } catch (const std::bad_alloc&) {
        std::_Exit(2);
    }
}

std::string cxf3Document(const std::string& content)
{
    return R"(<?xml version="1.0"?><CxF xmlns="http://colorexchangeformat.com/CxF3-core" xmlns:v="urn:vendor">)"
        + content + "</CxF>";
}

std::string repeated(const std::string& element, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + element.size());
    while (text.size() < bytes)
        text += element;
    return text;
}

TEST(CxFAdaptorsDeathTest, ForgedFilesAreReadOnceWithinASmallMultipleOfTheirSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves address space of its own";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::size_t size = 4u << 20;
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("cxf-forged-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    // Millions of tiny elements, a DOM of several hundred megabytes. Those
    // the bindings do not read, in another namespace (vendor extensions) or
    // in the document's, are skipped as they are read; objects the binding
    // keeps are refused once they outgrow the budget for a file of their
    // size.
    const auto forged = [&](const char* name, const std::string& content) {
        const std::filesystem::path path = folder / name;
        std::ofstream(path) << cxf3Document(content);
        return path;
    };
    const auto vendor = forged("vendor.cxf", "<CustomResources>" + repeated("<v:a/>", size) + "</CustomResources>");
    const auto tiny = forged("tiny.cxf", "<Resources>" + repeated("<a/>", size) + "</Resources>");
    const auto objects
        = forged("objects.cxf", "<Resources><ObjectCollection>" + repeated("<Object/>", size) + "</ObjectCollection></Resources>");
    // The file itself, the content budget and room for the parser and the
    // binding's own objects.
    const std::size_t allowance = size + cxfrt::contentBudget(size) + (size * 2) + (32u << 20);

    // One child for all three: each starts another process.
    EXPECT_EXIT(runWithin(allowance,
                          [&] {
                              bool read = true;
                              for (const auto& path : {vendor, tiny}) {
                                  const auto reader = CxFReadAdaptor::create(path.wstring());
                                  read = read && reader != nullptr && reader->getMeasurementCount() == 0;
                              }
                              cc::CxF document;
                              read = read && document.unmarshal(objects.wstring()) == cxfrt::ContentTooLarge
                                  && CxFReadAdaptor::create(objects.wstring()) == nullptr;
                              // The child ran the test from its start and made
                              // files of its own.
                              std::filesystem::remove_all(folder);
                              return read;
                          }),
                testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(folder);
#endif
}

} // namespace
