/*
 * Checks how chip thicknesses are pulled out of measurement and sample names with a regular
 * expression. Most tests build a chip and a sphere measurement with chosen names, run
 * applyAutoThickness on them and compare the piece thicknesses of the returned definition. The
 * rules for a single name are tested on parseThicknessFromName directly. Refused names are
 * reported in the log, so a Capture has to be alive before the call whose warnings a test
 * inspects.
 */
#include "translucency/AutoThickness.h"

#include "translucency/SampleGeometryDefinition.h"
#include "translucency/testing/ChipMeasurements.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace translucency_auto_thickness_test {

using namespace KELMIRO::translucency;
namespace measurement = vk::measurement;

std::shared_ptr<measurement::Measurement> sphereMeasurement(const std::wstring& name,
                                                            const std::vector<std::wstring>& sampleNames)
{
    return KELMIRO::translucency::testing::namedSampleMeasurement(
        std::make_shared<const measurement::SphereDeviceDescription>(L"Maker", L"Sphere", L"42"), name, sampleNames, 4.0);
}

std::shared_ptr<MultiThicknessChipDefinition> chip(std::size_t pieces)
{
    return KELMIRO::translucency::testing::chipOfPieces(pieces);
}

// Each search resumes one character after the start of the last match, so overlapping matches
// count too: "aa" is found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Records are captured with their severity in front, which is what lets the tests look for
// "warning|" in the text.
struct Capture : KELMIRO::testing::LogCapture
{
    Capture()
        : LogCapture(KELMIRO::testing::recordsWithSeverity())
    {
    }
};

// Two sides for each of two chips: four names, but only two different thicknesses, 1.5 and 3.
const std::vector<std::wstring> fourChipSides{L"chip_1.5mm_black", L"chip_1.5mm_white", L"chip_3mm_black",
                                              L"chip_3mm_white"};

TEST(AutoThickness, SampleNamesGiveEachChipsThicknessOnACopy)
{
    const auto source = chip(2);
    const auto measured = sphereMeasurement(L"two chips", fourChipSides);
    // The closing ".*" takes up "black" or "white"; the whole name has to match, not just its
    // start.
    const auto result = applyAutoThickness(*source, *measured, L"chip_([0-9.]+)mm_.*");
    ASSERT_EQ(result->pieceCount(), 2u);
    EXPECT_EQ(result->pieceThickness(0), 1.5);
    EXPECT_EQ(result->pieceThickness(1), 3.0);
    // The box follows the new thicknesses: 3.0 is the larger of 1.5 and 3.0, not their sum.
    EXPECT_EQ(result->boundingBox()[5], 3.0);
    // The source keeps its 4.0, so the new values went into a separate definition.
    EXPECT_EQ(source->pieceThickness(0), 4.0);
}

TEST(AutoThickness, FullMatchIsRequiredAndTheCountChecked)
{
    Capture log;
    const auto measured = sphereMeasurement(L"two chips", fourChipSides);
    try {
        // Without the final ".*" the expression covers "chip_1.5mm_" and leaves "black" over, so
        // none of the four names yields a value and the two required ones are missing.
        applyAutoThickness(*chip(2), *measured, L"chip_([0-9.]+)mm_");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Auto-thickness expression did not extract required number of thickness values (2)");
    }
    // One warning for each refused name, hence four.
    EXPECT_EQ(countOf(log.text(),
                      "warning|Auto-thickness expression (chip_([0-9.]+)mm_) is set, but the sample name "
                      "(chip_"),
              4u)
        << log.text();

    // Equal thicknesses count once.
    const auto equal = sphereMeasurement(
        L"x", {L"chip_1.5mm_black", L"chip_1.5mm_white", L"chip_1.50mm_black", L"chip_1.50mm_white"});
    // "1.5" and "1.50" are compared as numbers, so the four names give one value: too few for two
    // pieces, just right for one.
    EXPECT_THROW(applyAutoThickness(*chip(2), *equal, L"chip_([0-9.]+)mm_.*"), std::runtime_error);
    EXPECT_EQ(applyAutoThickness(*chip(1), *equal, L"chip_([0-9.]+)mm_.*")->pieceThickness(0), 1.5);
}

TEST(AutoThickness, OneChipTakesTheMeasurementsOwnNameFirst)
{
    const auto named = sphereMeasurement(L"chip_2.5mm_ref", {L"chip_7mm_black", L"chip_7mm_white"});
    // The samples say 7, so 2.5 can only come from the measurement's own name.
    EXPECT_EQ(applyAutoThickness(*chip(1), *named, L"chip_([0-9.]+)mm_.*")->pieceThickness(0), 2.5);
    // Without a thickness in its own name the sample names are asked.
    const auto unnamed = sphereMeasurement(L"reference", {L"chip_7mm_black", L"chip_7mm_white"});
    EXPECT_EQ(applyAutoThickness(*chip(1), *unnamed, L"chip_([0-9.]+)mm_.*")->pieceThickness(0), 7.0);
}

TEST(AutoThickness, CaptureGroupsTable)
{
    // A null warning marks a row that must parse silently. One leading plus or space is accepted,
    // but a lone plus, a doubled one or "+-" is not. A minus gives a negative number, and text
    // after the number or "nan" is refused. A group that took no part or holds no number is passed
    // over for the next one.
    const struct
    {
        const wchar_t* expression;
        const wchar_t* name;
        std::optional<double> expected;
        const char* warning;
    } cases[] = {
        {L"t(.*)", L"t+2.5", 2.5, nullptr},
        {L"t(.*)", L"t 2.5", 2.5, nullptr},
        {L"t(.*)", L"t+-2.5", std::nullopt, "did not return any valid subexpression"},
        {L"t(.*)", L"t+", std::nullopt, "did not return any valid subexpression"},
        {L"t(.*)", L"t++2", std::nullopt, "did not return any valid subexpression"},
        {L"t(.*)", L"t-2.5", -2.5, nullptr},
        {L"t(.*)", L"t2.5mm", std::nullopt, "did not return any valid subexpression"},
        {L"t(.*)", L"t2\u00e95", std::nullopt, "did not return any valid subexpression"},
        {L"t(.*)", L"tnan", std::nullopt, "did not return any valid subexpression"},
        {L"t.*", L"t2", std::nullopt, "did not return any subexpression"},
        {L"(?:a(\\d+)|b(\\d+))", L"b7", 7.0, nullptr}, // the first group took no part
        {L"([a-z]+)_([0-9.]+)", L"chip_4.25", 4.25, nullptr}, // the first group is no number
        {L"T(\\d)", L"t3", std::nullopt, "does not match"}, // case counts
    };
    for (const auto& c : cases) {
        // Narrows the name character by character, which is enough for a label shown beside a
        // failure.
        SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
        Capture log;
        EXPECT_EQ(parseThicknessFromName(boost::wregex(c.expression), c.expression, c.name), c.expected);
        if (c.warning != nullptr) {
            EXPECT_NE(log.text().find(std::string("warning|")), std::string::npos) << log.text();
            EXPECT_NE(log.text().find(c.warning), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

TEST(AutoThickness, ExpressionErrorsComeFromTheRegexLibrary)
{
    const auto measured = sphereMeasurement(L"x", fourChipSides);
    EXPECT_THROW(applyAutoThickness(*chip(2), *measured, L"chip_(["), boost::regex_error);

    // Nested repetition on a long name that almost matches: the library
    // gives up with its complexity error instead of running for ages.
    const std::wstring name = std::wstring(60, L'a') + L"!";
    // boost::regex_error derives from std::runtime_error, so this handler receives it as well.
    try {
        parseThicknessFromName(boost::wregex(L"(a+)+(\\d*)"), L"(a+)+(\\d*)", name);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("complexity"), std::string::npos) << e.what();
    }
}

} // namespace translucency_auto_thickness_test
