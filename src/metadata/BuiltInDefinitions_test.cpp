/*
 * Parses the built-in document with the real XML parser and definitions reader, then checks
 * samples of each kind of content. Because the text is only a string to the compiler, this is
 * where a typing error in it comes to light.
 */
#include "metadata/BuiltInDefinitions.h"

#include "metadata/YmfEnumerationDefinition.h"
#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "metadata/YmfValueDefinitions.h"
#include "metadata/testing/DefinitionsReading.h"
#include "metadata/xml/XmlDocWrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Libraries::Materials::MetaData {
namespace {

using ::testing::ElementsAre;

TEST(BuiltInDefinitions, IsAValidDefinitionsDocumentInUtf16)
{
    const std::u16string& text = builtInDefinitionsDocument();
    ASSERT_EQ(text.front(), u'\uFEFF');
    std::string bytes;
    // Writes the low byte first, whatever the machine's own order: the mark U+FEFF becomes FF FE,
    // which announces little-endian text, and "<" becomes 3C 00.
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xff);
        bytes += static_cast<char>(unit >> 8);
    }
    const auto document = KELMIRO::xmlParseBuffer(bytes.data(), bytes.size());
    YmfMetaDataDefinitionsReader reader;
    const auto set = reader.readDefinitions(*document);
    ASSERT_TRUE(set);
    EXPECT_THAT(testing::errorDetails(reader), ElementsAre());
    EXPECT_EQ(set->id, L"Vemko");
    EXPECT_EQ(set->ymfNode, "com.vemko");

    std::vector<std::wstring> groups;
    std::size_t properties = 0;
    for (const auto& group : set->rootGroup->groups) {
        groups.push_back(group->id);
        properties += group->properties.size();
        // Each group's path consists of two parts, the root node and the group's own node,
        // separated by a slash in the document.
        EXPECT_EQ(group->getYmfNodePath().size(), 2u);
    }
    EXPECT_THAT(
        groups,
        ElementsAre(L"MaterialIdentification", L"MeasuringDevice", L"ProcessingSoftware", L"ProcessingOptions"));
    // The sum over the four groups in order: 9 + 5 + 1 + 18 = 33. Adding or removing a property
    // changes it.
    EXPECT_EQ(properties, 33u);

    const auto vendor = testing::lookUp<YmfStringDefinition>(reader, L"MaterialVendor");
    EXPECT_EQ(vendor->defaultValue, L"Vemko");
    EXPECT_EQ(testing::lookUp<YmfPropertyDefinition>(reader, L"MaterialID")->ymfProperty, L"MaterialId");
    EXPECT_EQ(testing::lookUp<YmfDateTimeDefinition>(reader, L"CreationTimeStamp")->editable, false);

    const auto sheen = testing::lookUp<YmfEnumerationDefinition>(reader, L"ProcessingSheen");
    std::vector<std::wstring> sheenValues;
    for (const auto& value : sheen->values)
        sheenValues.push_back(value->getDisplayName() + L"=" + value->getYmfValue());
    // The values must keep the document's order, and the repeated "Yes" entries must not be
    // merged.
    EXPECT_THAT(sheenValues, ElementsAre(L"No=None", L"Yes=Sheen", L"Yes=Uniform", L"Yes=SpatiallyVarying"));
    EXPECT_EQ(sheen->visible, false);
    EXPECT_EQ(sheen->editable, false);

    const auto fresnel = testing::lookUp<YmfBoolDefinition>(reader, L"ProcessingFresnel");
    EXPECT_EQ(fresnel->trueText, L"Yes");
    EXPECT_EQ(fresnel->falseText, L"No");
    const auto thickness = testing::lookUp<YmfFloatDefinition>(reader, L"ProcessingSampleThickness");
    EXPECT_EQ(thickness->description, L"The thickness of the material sample in mm");
    // Index 3 is the fourth and last value; its apostrophe must come through parsing unchanged.
    EXPECT_EQ(
        testing::lookUp<YmfEnumerationDefinition>(reader, L"ProcessingYmfCompatibility")->values[3]->getDisplayName(),
        L"Don't Care");
}

} // namespace
} // namespace Libraries::Materials::MetaData
