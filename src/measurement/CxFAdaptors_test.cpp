#include "measurement/CxFAdaptors.h"

#include "cxf/CxF2.h"
#include "cxf/CxF3.h"
#include "measurement/testing/CxFLogCapture.h"
#include "vk/base/testing/AddressSpaceCap.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    const std::filesystem::path file = folder / "plain\\text \"file\".txt";
    std::ofstream(file) << "just text\n";

    CxFLogCapture log;
    EXPECT_EQ(CxFReadAdaptor::create(file.wstring()), nullptr);
    const std::string quoted = "\"" + folder.string() + "/plain\\\\text \\\"file\\\".txt\"";
    EXPECT_EQ(log.text(), "warning|" + quoted + " is not a supported CxF file\n");

    CxFLogCapture missingLog;
    EXPECT_EQ(CxFReadAdaptor::create((folder / "missing.cxf").wstring()), nullptr);
    EXPECT_NE(missingLog.text().find("missing.cxf\" is not a supported CxF file"), std::string::npos);
}

// In a child process whose address space may grow by `allowance` bytes only:
// exits 0 when `check` holds, 1 when it does not, 2 when memory ran out.
[[noreturn]] void runWithin(std::size_t allowance, const std::function<bool()>& check)
{
    if (!vk::testing::capAddressSpaceGrowth(allowance))
        std::_Exit(4);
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
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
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
#endif
}

// A CxF 3 document of `bytes` bytes at most, of minimal schema-valid objects.
std::string cxf3MinimalObjects(std::size_t bytes)
{
    const std::string head = R"(<?xml version="1.0"?><CxF xmlns="http://colorexchangeformat.com/CxF3-core">)"
                             "<Resources><ObjectCollection>";
    const std::string tail = "</ObjectCollection></Resources></CxF>";
    std::string text = head;
    for (std::size_t i = 0;; ++i) {
        const std::string id = std::to_string(i);
        const std::string object = R"(<Object ObjectType="Standard" Name=")" + id + R"(" Id=")" + id
            + R"("><CreationDate>2026-12-15T00:00:00Z</CreationDate></Object>)";
        if (text.size() + object.size() + tail.size() > bytes)
            break;
        text += object;
    }
    return text + tail;
}

// A CxF 2 document of `bytes` bytes at most: `entry(i)` repeated in one
// quality control.
std::string cxf2Entries(std::size_t bytes, const std::function<std::string(std::size_t)>& entry)
{
    const std::string head
        = R"(<?xml version="1.0"?><CxF xmlns="http://colorexchangeformat.com/CxF2"><ColorQualityControl>)";
    const std::string tail = "</ColorQualityControl></CxF>";
    std::string text = head;
    for (std::size_t i = 0;; ++i) {
        const std::string next = entry(i);
        if (text.size() + next.size() + tail.size() > bytes)
            return text + tail;
        text += next;
    }
}

// One colour with one element per wavelength, as compact CxF 2 files hold it.
std::string compactCxf2Color(std::size_t i)
{
    std::string points;
    for (int k = 0; k < 31; ++k)
        points += R"(<ReflectancePoint Wavelength=")" + std::to_string(400 + 10 * k) + R"(">0.)"
            + std::to_string((i + k) % 10) + "</ReflectancePoint>";
    return "<StandardAndMeasurement><Standard><Color><ColorName>c" + std::to_string(i)
        + "</ColorName><ColorSpace><ColorSpaceSpectral>" + points
        + "</ColorSpaceSpectral></ColorSpace></Color></Standard></StandardAndMeasurement>";
}

TEST(CxFAdaptorsDeathTest, RecordsBuiltFromTheElementsShareTheirBudget)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves address space of its own";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Memory may grow by 8 times the file, as 512 MiB for a file at the
    // 64 MiB limit; a smaller file keeps the test quick.
    const std::size_t size = 8u << 20;
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& folder = temporary.path();
    const auto written = [&](const char* name, const std::string& content) {
        const std::filesystem::path path = folder / name;
        std::ofstream(path) << content;
        return path;
    };
    // Their elements fit the budget, the records made from them would not.
    const auto objects = written("objects.cxf", cxf3MinimalObjects(size));
    const auto entries = written("entries.cxf", cxf2Entries(size, [](std::size_t) {
                                     return std::string("<StandardAndMeasurement/>");
                                 }));
    const std::string compactText = cxf2Entries(size, compactCxf2Color);
    std::size_t colors = 0;
    for (std::size_t at = compactText.find("<Standard>"); at != std::string::npos;
         at = compactText.find("<Standard>", at + 1))
        ++colors;
    const auto compact = written("compact.cxf", compactText);

    EXPECT_EXIT(runWithin(8 * size,
                          [&] {
                              // Each file is read, whatever the others gave.
                              cc::CxF document;
                              const bool objectsRefused
                                  = document.unmarshal(objects.wstring()) == cxfrt::ContentTooLarge;
                              const bool objectsNotRead = CxFReadAdaptor::create(objects.wstring()) == nullptr;
                              cxf2::CxF entriesDocument;
                              const bool entriesRefused
                                  = entriesDocument.unmarshal(entries.wstring()) == cxfrt::ContentTooLarge;
                              const bool entriesNotRead = CxFReadAdaptor::create(entries.wstring()) == nullptr;
                              const auto reader = CxFReadAdaptor::create(compact.wstring());
                              const bool compactRead = reader != nullptr && reader->getMeasurementCount() == colors;
                              std::filesystem::remove_all(folder);
                              return objectsRefused && objectsNotRead && entriesRefused && entriesNotRead && compactRead;
                          }),
                testing::ExitedWithCode(0), "");
#endif
}

} // namespace
