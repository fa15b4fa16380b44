/*
 * Writes container bytes with the test writer, reads them back and compares the fields. Several
 * tests also check something that lies behind the part in question, such as the texture width or
 * trailing bytes, because a part read too short or too long shows up there.
 */
#include "legacy/btfdecode/BtfFileContainer.h"

#include "legacy/testing/LegacyFileWriter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace KELMIRO::legacy::btfdecode {
namespace {

using legacy::testing::ByteWriter;
using legacy::testing::ContainerLayout;

// For tests that need only the fields; those that look at the stream afterwards keep their own.
BtfFileContainer readContainer(const std::string& bytes, const std::string& signature)
{
    std::istringstream stream(bytes);
    BtfFileContainer container;
    container.read(stream, signature);
    return container;
}

TEST(BtfFileContainer, DefaultsAreThoseOfANewFile)
{
    const BtfFileContainer container;
    EXPECT_EQ(container.headerSize, 272u);
    EXPECT_EQ(container.version, 3u);
    EXPECT_FLOAT_EQ(container.pixelsPerMM, 9.752381f);
    EXPECT_EQ(container.headerFactors, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
}

TEST(BtfFileContainer, ReadsEveryPartInOrder)
{
    ContainerLayout layout{"!DPVF10FCR"};
    layout.xml = "<measurement/>";
    layout.extraHeaderBytes = "abc";
    layout.views = {{{0.1f, 0.2f}, {{0.3f, 0.4f}, {0.5f, 0.6f}}}};
    layout.width = 5;
    layout.height = 7;
    layout.recordCount = 2;
    ByteWriter out;
    writeContainer(out, layout);
    // Stands for the format's own data, which read() must leave untouched.
    out.raw("rest");
    std::istringstream stream(out.bytes());
    BtfFileContainer container;
    container.read(stream, "!DPVF10FCR");

    // 272 bytes of fixed fields, 14 characters of XML and the 3 extra bytes.
    EXPECT_EQ(container.headerSize, 272u + 14u + 3u);
    EXPECT_EQ(container.version, 3u);
    EXPECT_FLOAT_EQ(container.pixelsPerMM, 9.75f);
    EXPECT_EQ(container.headerFactors, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(container.versionTwoWord, 7u);
    EXPECT_EQ(container.xmlText, "<measurement/>");
    EXPECT_EQ(std::string(container.extraHeaderBytes.begin(), container.extraHeaderBytes.end()), "abc");
    ASSERT_EQ(container.viewDirections.size(), 1u);
    EXPECT_EQ(container.viewDirections[0], (BtfFileContainer::Direction{0.1f, 0.2f}));
    ASSERT_EQ(container.lightDirections.size(), 2u);
    EXPECT_EQ(container.lightDirections[1], (BtfFileContainer::Direction{0.5f, 0.6f}));
    EXPECT_EQ(container.width, 5u);
    EXPECT_EQ(container.height, 7u);
    ASSERT_EQ(container.records.size(), 2u);
    EXPECT_EQ(container.records[1][0], 2);
    std::string rest(4, '\0');
    stream.read(rest.data(), 4);
    EXPECT_EQ(rest, "rest");
}

// A version 1 header ends after the factors, so the 20 bytes that follow must be neither taken for
// the version-2 word nor for an XML length.
TEST(BtfFileContainer, VersionOneHeaderHasNoWordNorXmlAndKeepsTheRestAsExtraBytes)
{
    ContainerLayout layout{"!BWF08FCR"};
    layout.version = 1;
    layout.extraHeaderBytes = std::string(20, 'x');
    ByteWriter out;
    writeContainer(out, layout);
    const BtfFileContainer container = readContainer(out.bytes(), "!BWF08FCR");
    EXPECT_EQ(container.versionTwoWord, 0u);
    EXPECT_TRUE(container.xmlText.empty());
    EXPECT_EQ(container.extraHeaderBytes.size(), 20u);
    // The width comes after the header and the directions, so a correct value shows that the extra
    // bytes were consumed exactly.
    EXPECT_EQ(container.width, 1u);
}

TEST(BtfFileContainer, KeepsTheFirstNonEmptyLightList)
{
    ContainerLayout layout{"!BWF08FCR"};
    // The views have no light, one light and two lights. The list of the second must be kept and
    // the 16 bytes of the third skipped.
    layout.views = {{{0.0f, 0.0f}, {}}, {{0.1f, 0.0f}, {{0.7f, 0.8f}}}, {{0.2f, 0.0f}, {{0.9f, 1.0f}, {1.1f, 1.2f}}}};
    ByteWriter out;
    writeContainer(out, layout);
    const BtfFileContainer container = readContainer(out.bytes(), "!BWF08FCR");
    EXPECT_EQ(container.viewDirections.size(), 3u);
    ASSERT_EQ(container.lightDirections.size(), 1u);
    EXPECT_EQ(container.lightDirections[0], (BtfFileContainer::Direction{0.7f, 0.8f}));
    EXPECT_EQ(container.width, 1u);
}

TEST(BtfFileContainer, WrongSignatureThrowsAndLeavesTheStreamWhereItWas)
{
    ContainerLayout layout{"!DPVF10FCR"};
    ByteWriter out;
    writeContainer(out, layout);
    std::istringstream stream(out.bytes());
    BtfFileContainer container;
    try {
        container.read(stream, "!DFMF08FCR");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Signature check failed: not a BTF file");
    }
    EXPECT_EQ(stream.tellg(), 0);
    // Reading again with the right signature works only if the failed attempt restored the
    // position and left no error bits set.
    EXPECT_NO_THROW(container.read(stream, "!DPVF10FCR"));
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
