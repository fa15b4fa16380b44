/*
 * Checks the display names for table types, for deprecated types and for types outside the table.
 * Besides the text, the tests look at the context and the arguments, which tell a table name from
 * a raw one and a plain name from a marked one.
 */
#include "materials/MaterialRepresentationTypeText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

namespace Libraries::Materials::Descriptor {
namespace {

using ymf::RepresentationType;
using ymf::RepresentationTypeBase;

constexpr const char* typeTextContext = "Libraries::Materials::Descriptor::MaterialRepresentationTypeText";

TEST(MaterialRepresentationTypeText, NamesTheTypeBySpatialVariation)
{
    struct Case
    {
        RepresentationTypeBase::value_type type;
        bool varying;
        bool known;
        const wchar_t* text;
    };
    // The third row sets varying without known, so the flag must be ignored. The rows with "CPA2"
    // and "Transmissive Layered" have one text for all flags.
    const Case cases[] = {
        {RepresentationTypeBase::SVBRDF, false, true, L"BRDF"},
        {RepresentationTypeBase::SVBRDF, true, true, L"SVBRDF"},
        {RepresentationTypeBase::SVBRDF, true, false, L"(SV)BRDF"},
        {RepresentationTypeBase::EnergyPreservingSVBRDF, false, false, L"EP-(SV)BRDF"},
        {RepresentationTypeBase::SVBSDF, false, true, L"BSDF"},
        {RepresentationTypeBase::VudUrira2, true, true, L"CPA2"},
        {RepresentationTypeBase::TransmissiveLayered, false, false, L"Transmissive Layered"},
    };
    for (const Case& c : cases) {
        const vk::LocalizableString text = materialRepresentationTypeText(c.type, true, {c.varying, c.known});
        EXPECT_EQ(text.text(), c.text);
        EXPECT_EQ(text.context(), typeTextContext);
        // A marked name would carry one argument, so this also shows that none of these types
        // counts as deprecated, although marking is asked for.
        EXPECT_TRUE(text.arguments().empty());
    }
}

TEST(MaterialRepresentationTypeText, MarksDeprecatedTypesOnlyWhenAsked)
{
    // The empty braces make both flags false, that is "not known"; for "Layered" the flags make no
    // difference.
    const vk::LocalizableString marked = materialRepresentationTypeText(RepresentationTypeBase::Layered, true, {});
    EXPECT_EQ(marked.text(), L"%1% (Deprecated)");
    EXPECT_EQ(marked.context(), typeTextContext);
    ASSERT_EQ(marked.arguments().size(), 1u);
    const auto& nested = std::get<std::shared_ptr<const vk::LocalizableString>>(marked.arguments()[0]);
    EXPECT_EQ(nested->text(), L"Layered");
    EXPECT_EQ(marked.untranslated(), L"Layered (Deprecated)");

    EXPECT_EQ(materialRepresentationTypeText(RepresentationTypeBase::CarPaint, false, {}).text(), L"CPA");
    EXPECT_EQ(materialRepresentationTypeText(RepresentationTypeBase::CarPaint, true, {}).untranslated(),
              L"CPA (Deprecated)");
    // Marking is asked for here too, but this type is not deprecated and keeps its plain name.
    EXPECT_EQ(materialRepresentationTypeText(RepresentationTypeBase::VudUrira2, true, {}).untranslated(), L"CPA2");
}

TEST(MaterialRepresentationTypeText, TypesOutsideTheTableShowTheirNameWithoutContext)
{
    const vk::LocalizableString none = materialRepresentationTypeText(RepresentationType(), true, {});
    EXPECT_EQ(none.text(), L"");
    EXPECT_FALSE(none.context());

    // The early return for types outside the table comes before the deprecation check, so no
    // suffix can appear even with marking on.
    const vk::LocalizableString unknown = materialRepresentationTypeText(RepresentationType(L"Holographic"), true, {});
    EXPECT_EQ(unknown.text(), L"Holographic");
    EXPECT_FALSE(unknown.context());
}

} // namespace
} // namespace Libraries::Materials::Descriptor
