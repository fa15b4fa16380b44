/*
 * Exercises a writer that maps standard keys to properties of an in-memory document through
 * definition sets parsed from inline XML. The fixture builds one document, one set and one writer,
 * and collects what the writer logs, so a test can check both the stored value and the report. A
 * key reaches the document by way of the property a set dedicates to it; a key without one leaves
 * document and log untouched. Messages accumulate over a test, so the order of calls matters
 * wherever they are compared.
 */
#include "metadata/MetaDataWriter.h"

#include "metadata/YmfDocument.h"
#include "metadata/testing/DefinitionsReading.h"
#include "vk/logging/LogMessage.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Libraries::Materials::MetaData {
namespace {

using Descriptor::DecodedStatistics;
using Descriptor::GeometricUnit;
using Descriptor::GeometricUnitBase;
using ::testing::ElementsAre;
using Key = MetaDataKeyBase;

// Name and time stamp, the sRGB D65 and Lab components, and the material
// size with a unit list that holds the micrometre with the micro sign.
constexpr const char* writerProperties = R"(
  <Properties>
    <Property ID="Name" DataType="String" YmfNode="Info" YmfProperty="Name" Description="The name"/>
    <Property ID="Created" DataType="DateTime" YmfNode="Info" YmfProperty="Created"/>
    <Property ID="R" DataType="Integer" YmfNode="Color" YmfProperty="R"/>
    <Property ID="G" DataType="Integer" YmfNode="Color" YmfProperty="G"/>
    <Property ID="B" DataType="Integer" YmfNode="Color" YmfProperty="B"/>
    <Property ID="L" DataType="Decimal" YmfNode="Color" YmfProperty="L"/>
    <Property ID="Width" DataType="Decimal" YmfNode="Size" YmfProperty="Width"/>
    <Property ID="Height" DataType="Decimal" YmfNode="Size" YmfProperty="Height"/>
    <Property ID="Unit" DataType="Enumeration" YmfNode="Size" YmfProperty="Unit">
      <Value YmfValue="m"/><Value YmfValue="dm"/><Value YmfValue="mm"/><Value YmfValue="µm"/>
    </Property>
    <Property ID="DepthUnit" DataType="Enumeration" YmfNode="Depth" YmfProperty="Unit">
      <Value YmfValue="mm"/><Value YmfValue="um"/>
    </Property>
  </Properties>
  <DedicatedProperties>
    <MaterialName ID="Name"/><CreationTimeStamp ID="Created"/>
    <MaterialDominantColorRgbD65_R ID="R"/><MaterialDominantColorRgbD65_G ID="G"/>
    <MaterialDominantColorRgbD65_B ID="B"/><MaterialDominantColorLabD65_L ID="L"/>
    <MaterialWidth ID="Width"/><MaterialHeight ID="Height"/><MaterialSizeGeometricUnit ID="Unit"/>
    <MaterialDisplacementGeometricUnit ID="DepthUnit"/>
  </DedicatedProperties>)";

// Wraps the content in a definitions document and parses it. A reader error is recorded as a test
// failure but does not stop the test, so a broken inline definition shows up here before the
// checks that depend on it fail.
std::shared_ptr<YmfMetaDataDefinitions> readSet(const std::string& content, const std::string& attributes)
{
    YmfMetaDataDefinitionsReader reader;
    auto set = testing::readText(reader, testing::definitionsDocument(content, attributes));
    EXPECT_TRUE(reader.errors.empty()) << testing::errorDetails(reader).size() << " errors";
    return set;
}

// Member order matters: the writer is constructed from the document, so the document has to be
// declared first. Both share that document, which lets the tests look up directly what the writer
// stored.
class MetaDataWriterTest : public ::testing::Test
{
protected:
    MetaDataWriterTest()
        : document(std::make_shared<ymf::YmfDocument>("", ""))
        , writer(document, {readSet(writerProperties, R"(ID="Writer" DisplayName="" YmfNode="w")")})
    {
        // Connected in the constructor body, when the list of messages already exists. Anything
        // logged while the writer itself is constructed is not collected.
        writer.logMessages.connect(
            [this](const std::shared_ptr<vk::logging::LogMessage>& message) { logged.push_back(message); });
    }

    // Gives null for a path that was not created, which the tests use to prove that a refused
    // write leaves no empty entry behind.
    ymf::YmfDocBaseNode* entry(const std::string& path) const { return document->getRoot()->findByPath(path); }
    ymf::YmfDocValue value(const std::string& path, const wchar_t* name) const
    {
        // A missing entry yields a default value instead of a null dereference, so a comparison
        // with the expected value fails and the test goes on.
        ymf::YmfDocBaseNode* node = entry(path);
        return node ? node->getValue(name) : ymf::YmfDocValue();
    }
    // Returns all texts since the fixture was built; the list is not cleared between calls. Each
    // call also checks that every message has error level.
    std::vector<std::wstring> messages() const
    {
        std::vector<std::wstring> texts;
        for (const auto& message : logged) {
            EXPECT_EQ(message->level(), vk::logging::LogLevel::Error);
            texts.push_back(message->getMessage());
        }
        return texts;
    }

    std::shared_ptr<ymf::YmfDocument> document;
    MetaDataWriter writer;
    std::vector<std::shared_ptr<vk::logging::LogMessage>> logged;
};

ymf::YmfDocValue wideValue(const wchar_t* value)
{
    return ymf::YmfDocValue(std::wstring(value));
}

TEST_F(MetaDataWriterTest, WritesThroughTheDedicatedPropertyOnly)
{
    // The set dedicates nothing to DeviceType, so even a value with overwrite creates no entry.
    writer.setString(Key::DeviceType, std::wstring(L"Scanner"), true);
    EXPECT_EQ(document->getRoot()->childCount(), 0u) << "no property for the key";

    writer.setString(Key::MaterialName, std::wstring(L"Felt"), true);
    EXPECT_TRUE(ymf::docValuesEqual(value("Info", L"Name"), wideValue(L"Felt")));
    // Flag word and comment come from writePropertyValue: 3 is its fixed flag word, and the
    // comment is the Description attribute of the property.
    EXPECT_EQ(entry("Info")->getValueFlags(L"Name"), 3);
    EXPECT_EQ(entry("Info")->comment, L"The name");

    // Whole seconds are written without a fraction; a fraction is written with six digits, so .25
    // becomes .250000. The second call also replaces the first value, as overwrite is set.
    writer.setDateTime(Key::CreationTimeStamp, boost::posix_time::time_from_string("2024-03-05 14:07:09"), true);
    EXPECT_TRUE(ymf::docValuesEqual(value("Info", L"Created"), wideValue(L"2024-03-05T14:07:09")));
    writer.setDateTime(Key::CreationTimeStamp, boost::posix_time::time_from_string("2024-03-05 14:07:09.25"), true);
    EXPECT_TRUE(ymf::docValuesEqual(value("Info", L"Created"), wideValue(L"2024-03-05T14:07:09.250000")));

    // No property class has the colour code, so no set dedicates one to it.
    writer.setColor(Key::MaterialDominantColorRgbD65, std::array<float, 3>{0.5f, 0.5f, 0.5f}, true);
    EXPECT_EQ(entry("Color"), nullptr);
    EXPECT_TRUE(messages().empty());
}

TEST_F(MetaDataWriterTest, MismatchIsReportedPerSetAndNotWritten)
{
    // Adds a second set that dedicates the same key to a different property. One call then has to
    // serve both sets, in the order of the list. Title has no DataType and still accepts a string
    // below.
    writer.definitionSets.push_back(readSet(
        R"(<Properties><Property ID="Title" YmfNode="Other" YmfProperty="Title"/></Properties>
           <DedicatedProperties><MaterialName ID="Title"/></DedicatedProperties>)",
        R"(ID="Second" DisplayName="" YmfNode="s")"));
    // Both properties hold strings, so each set reports its own mismatch, under its own property
    // name and in set order.
    writer.setFloat(Key::MaterialName, 2.5f, true);
    EXPECT_THAT(messages(),
                ElementsAre(L"Internal error: The meta data property 'Name' is not a float value",
                            L"Internal error: The meta data property 'Title' is not a float value"));
    // The type is checked before the node path is created, so neither Info nor Other exists after
    // the mismatch.
    EXPECT_EQ(document->getRoot()->childCount(), 0u);

    writer.setString(Key::MaterialName, std::wstring(L"Both"), true);
    EXPECT_TRUE(ymf::docValuesEqual(value("Info", L"Name"), wideValue(L"Both")));
    EXPECT_TRUE(ymf::docValuesEqual(value("Other", L"Title"), wideValue(L"Both")));
}

TEST_F(MetaDataWriterTest, EnumerationsWriteTheTableTextTheDefinitionKnows)
{
    using Table = std::vector<std::pair<GeometricUnit, std::wstring>>;
    // Leaves out dm on purpose and spells the micrometre with the micro sign. A unit has to pass
    // two lookups: the table turns it into text, and the value list of the definition has to
    // contain that text.
    const Table table = {{GeometricUnitBase::mm, L"mm"}, {GeometricUnitBase::um, L"\u00b5m"}};

    writer.setEnumeration<GeometricUnitBase>(Key::MaterialSizeGeometricUnit, GeometricUnit(GeometricUnitBase::um),
                                             table, true);
    EXPECT_TRUE(ymf::docValuesEqual(value("Size", L"Unit"), wideValue(L"\u00b5m")));

    // The depth list knows "um" only: not written, not reported.
    writer.setEnumeration<GeometricUnitBase>(Key::MaterialDisplacementGeometricUnit,
                                             GeometricUnit(GeometricUnitBase::um), table, true);
    EXPECT_EQ(entry("Depth"), nullptr);
    EXPECT_TRUE(messages().empty());

    // The other way round from the depth case: the Size list contains dm, but the table has no
    // text for it. This is reported, and the message names the unit itself.
    writer.setEnumeration<GeometricUnitBase>(Key::MaterialSizeGeometricUnit, GeometricUnit(GeometricUnitBase::dm),
                                             table, true);
    EXPECT_THAT(messages(),
                ElementsAre(L"Internal error: Enumeration value dm not found for meta data property 'Unit'"));

    // The earlier dm message is still in the list, hence the look at the last one.
    writer.setEnumeration<GeometricUnitBase>(Key::MaterialName, GeometricUnit(GeometricUnitBase::mm), table, true);
    EXPECT_EQ(messages().back(), L"Internal error: The meta data property 'Name' is not an enumeration");

    // No value means removal: the stored micrometre goes, while the Size entry itself remains and
    // can still be asked.
    writer.setEnumeration<GeometricUnitBase>(Key::MaterialSizeGeometricUnit, std::nullopt, table, true);
    EXPECT_FALSE(entry("Size")->hasValue(L"Unit"));
}

TEST_F(MetaDataWriterTest, DescriptorValuesGoUnderTheirStandardKeys)
{
    // Stored beforehand so that the statistics without a name below can show that a missing name
    // does not remove an existing one.
    writer.setString(Key::MaterialName, std::wstring(L"Kept"), true);

    DecodedStatistics statistics;
    // A grey whose D65 adaptation sRGB encodes as 0.50001: rounded, not cut
    // (127.5 would be cut to 127).
    const float linear = 0.21405f;
    // Equal channels keep the grey neutral, so R, G and B must agree: 0.50001 * 255 is about
    // 127.503, which rounds to 128. The same linear value gives the lightness 116 * cbrt(0.21405)
    // - 16, about 53.39.
    statistics.dominantColor = {linear, linear, linear};
    statistics.sizeUnit = GeometricUnitBase::mm;
    statistics.width = 150;
    statistics.height = 40;
    // Has no text in the writer's table, so it produces the single message expected below, while
    // the size unit mm is written normally.
    statistics.displacementUnit = GeometricUnitBase::dm;
    writer.setDescriptorValues(statistics);

    EXPECT_TRUE(ymf::docValuesEqual(value("Info", L"Name"), wideValue(L"Kept"))) << "no name, nothing removed";
    for (const wchar_t* channel : {L"R", L"G", L"B"})
        EXPECT_TRUE(ymf::docValuesEqual(value("Color", channel), ymf::YmfDocValue(std::int32_t{128}))) << channel;
    const ymf::YmfDocValue lightness = value("Color", L"L");
    // Has to be an assertion that ends the test, because std::get throws when the value holds
    // another type.
    ASSERT_EQ(lightness.kind(), ymf::YmfDocValueKind::Decimal);
    EXPECT_NEAR(std::get<float>(lightness), 53.39f, 0.05f);
    EXPECT_TRUE(ymf::docValuesEqual(value("Size", L"Width"), ymf::YmfDocValue(150.0f)));
    EXPECT_TRUE(ymf::docValuesEqual(value("Size", L"Height"), ymf::YmfDocValue(40.0f)));
    EXPECT_TRUE(ymf::docValuesEqual(value("Size", L"Unit"), wideValue(L"mm")));
    // The message stems from DepthUnit, not from the size unit: it quotes the YmfProperty, which
    // is Unit for both, and not the ID.
    EXPECT_THAT(messages(),
                ElementsAre(L"Internal error: Enumeration value dm not found for meta data property 'Unit'"));

    // A size of 0 counts as unknown: the stored one stays.
    statistics.width = 0;
    // The name is now present and replaces "Kept", so descriptor values overwrite. Height is still
    // 40, yet the zero width must not disturb the stored width or unit.
    statistics.materialName = L"Named";
    writer.setDescriptorValues(statistics);
    EXPECT_TRUE(ymf::docValuesEqual(value("Info", L"Name"), wideValue(L"Named")));
    EXPECT_TRUE(ymf::docValuesEqual(value("Size", L"Width"), ymf::YmfDocValue(150.0f)));
    EXPECT_TRUE(ymf::docValuesEqual(value("Size", L"Unit"), wideValue(L"mm")));
    EXPECT_TRUE(entry("Color")->hasValue(L"R"));
}

TEST(FormatMessage2, FillsTwoPlaceholdersInOrder)
{
    EXPECT_EQ(formatMessage2(L"Enumeration value %s not found for meta data property '%s'", L"dm", L"Unit"),
              L"Enumeration value dm not found for meta data property 'Unit'");
    // Two arguments fill the first two placeholders and a third stays as literal text; without
    // placeholders the arguments are dropped.
    EXPECT_EQ(formatMessage2(L"%s-%s-%s", L"a", L"b"), L"a-b-%s");
    EXPECT_EQ(formatMessage2(L"none", L"a", L"b"), L"none");
}

} // namespace
} // namespace Libraries::Materials::MetaData
