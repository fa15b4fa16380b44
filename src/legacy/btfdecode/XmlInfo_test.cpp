/*
 * Checks the header parser from XML text to record fields. One large header covers the sections,
 * and its expected values are shared by a plain run and a run under a comma locale. Smaller
 * headers then test single rules: where the pixel size comes from, how odd numbers and counts are
 * treated, and what a second, empty or failing parse leaves behind.
 */
#include "legacy/btfdecode/XmlInfo.h"

#include "utils/sampling/FactorizedBRDFSampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <locale>
#include <stdexcept>
#include <string>

namespace KELMIRO::legacy::btfdecode {
namespace {

using ::testing::HasSubstr;
using Vec2 = vk::MatrixT<float, 2, 1>;
using Vec3 = vk::MatrixT<float, 3, 1>;

// The attributes are put directly behind the tag name, so a non-empty string has to begin with a
// blank.
std::string header(const std::string& inner, const std::string& rootAttributes = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><measurement" + rootAttributes + ">" + inner + "</measurement>";
}

// A target of 5 by 4 cm, that is 50 by 40 mm, with its points written both as text and as
// attributes. Handedness is given by the param alone, in other letter case, so tests can tell it
// from a meta entry.
const std::string kTargetPointsCm = R"(<meta><entry name="3DUnit" value="cm"/></meta>
    <target3dpos><point>0 0 0</point><point x="5" y="0" z="0"/><point>5 4 0</point><point>0 4 0</point>
    <param name="HANDEDNESS" value="Right"/></target3dpos>)";

// Every element the parse reads, with numbers that a comma locale would misread.
const std::string kFullHeader = header(R"(
    <meta><entry name="Name" value="Blue paint"/><entry name="owner" value="Lab"/>
      <entry name="3DUnit" value="MM"/><entry name="Handedness" value="right"/></meta>
    <rect blendarea="3" down="0.5" left="10" top="20" right="110" bottom="70" totalhor="3000" totalver="2000"/>
    <pixelsize width="0.25" height="0.5"/>
    <target3dpos><point>0 0 0</point><point>1.5 0 0</point><point>1.5 1 0</point><point>0 1 0</point></target3dpos>
    <avgbrdf phongE="12.5"/><renderquality default="2"/><copyright message="(c) Lab"/>
    <pertubation size="64" persistence="0.25" octaves="3" weight="0.5" scale="1.5"/>
    <brdfsampler thetao="2" phio="2" thetah="2" phih="2" K="1">
      <matrix name="g" M="4" N="1">1 2.5 3 4</matrix><matrix name="F" M="1" N="4">1 1 2 0.5</matrix></brdfsampler>
    <cameras><camera id="1"><calib3d><zoom zoom="9"><intrinsic>1 0 0 0 1 0 0 0 1</intrinsic>
      <translation>0 0 0.5</translation><rotation>0 0 0</rotation></zoom></calib3d></camera></cameras>
    <turntable><rotaxis>0 0 1</rotaxis><rotcenter>0.5 0 0</rotcenter></turntable>
    <wbcorners undistorted="0"><camera camera="1" rotation="22.5"><corner>1.5,2</corner><corner>3,4</corner>
      <corner>5,6</corner><corner>7,8</corner></camera></wbcorners>
    <SynthMap width="3" height="2" tilewidth="16" tileheight="8" numtilesX="4" numtilesY="5">1 2 300 4 5 6</SynthMap>
    <spectralresp><wavelengths>400.5 500</wavelengths><response>0.25 0.5</response></spectralresp>
    <lightspectrum><wavelengths>400 500.5</wavelengths><spectrum>1.25 2</spectrum></lightspectrum>
    <colormatrices><colormatrix space="sRGB">1.5 0 0 0 1 0 0 0 1</colormatrix></colormatrices>
    <spectra><wavelengths>400 500</wavelengths><spectrum>0.5 0.75</spectrum></spectra>)");

// Returns the exception's text, or "no error" when the action finishes, so that a missing
// exception shows up in a plain string comparison.
std::string errorTextOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Compares for exact equality, which works because the fractions in the header, such as 0.25 or
// 22.5, are exact in binary. A failed ASSERT leaves just this function, so the calling test still
// goes on to its own checks.
void expectFullHeader(const XmlInfo& info)
{
    EXPECT_EQ(info.name, "Blue paint");
    EXPECT_EQ(info.owner, "Lab");
    EXPECT_EQ(info.unit, 1.0f);
    EXPECT_TRUE(info.metaRightHanded);
    EXPECT_TRUE(info.rightHanded);
    ASSERT_TRUE(info.rect.has_value());
    // Width and height are differences of the edges: 110 - 10 = 100 and 70 - 20 = 50.
    EXPECT_EQ(info.rect->width, 100u);
    EXPECT_EQ(info.rect->height, 50u);
    EXPECT_EQ(info.blendArea, 3);
    EXPECT_EQ(info.down, 0.5f);
    EXPECT_EQ(info.totalHor, 3000);
    EXPECT_EQ(info.totalVer, 2000);
    // The unit is mm here, so the numbers appear unscaled.
    EXPECT_EQ(info.pixelSize, Vec2(0.25f, 0.5f));
    EXPECT_EQ(info.targetPoints[1], Vec3(1.5f, 0, 0));
    EXPECT_EQ(info.phongExponent, 12.5f);
    EXPECT_EQ(info.renderQuality, 2);
    EXPECT_EQ(info.noticeMessage, "(c) Lab");
    EXPECT_EQ(info.perturbationSize, 64);
    EXPECT_EQ(info.perturbationPersistence, 0.25f);
    EXPECT_EQ(info.perturbationOctaves, 3);
    EXPECT_EQ(info.perturbationScale, 1.5f);
    ASSERT_NE(info.brdfSampler, nullptr);
    EXPECT_EQ(info.brdfSampler->termCount(), 1u);
    ASSERT_EQ(info.cameras.size(), 1u);
    // The camera centre is the negated translation, because the rotation in the header is zero.
    EXPECT_EQ(info.cameras.at(1).calibration.center, Vec3(0, 0, -0.5f));
    ASSERT_EQ(info.lights.size(), 1u) << "a light derived for the camera";
    EXPECT_EQ(info.turntableCenter, Vec3(0.5f, 0, 0));
    EXPECT_FALSE(info.cornersUndistorted);
    // The rotation is part of the key and has to match exactly.
    ASSERT_EQ(info.whiteBalanceCorners.count({1, 22.5f}), 1u);
    EXPECT_EQ(info.whiteBalanceCorners.at({1, 22.5f})[0], Vec2(1.5f, 2));
    ASSERT_EQ(info.synthMap.width(), 3u);
    ASSERT_EQ(info.synthMap.height(), 2u);
    EXPECT_EQ(info.synthMap(2, 0, 0, 0), 44) << "the low 8 bits of 300";
    // The first number of the second row: three values fill row 0, so the fourth belongs to x = 0,
    // y = 1.
    EXPECT_EQ(info.synthMap(0, 1, 0, 0), 4);
    EXPECT_EQ(info.synthTileWidth, 16);
    EXPECT_EQ(info.synthTilesY, 5);
    EXPECT_EQ(info.spectralResponse.wavelengths()[0], 400.5f);
    EXPECT_EQ(info.spectralResponse.values()(0, 0), 0.25f);
    EXPECT_EQ(info.lightSpectrumWavelengths[1], 500.5f);
    EXPECT_EQ(info.lightSpectrumValues[0], 1.25f);
    // The header spells the name "sRGB", so finding it as "SRGB" shows that the lookup ignores
    // case.
    EXPECT_EQ(info.colorMatrices.at("SRGB")(0, 0), 1.5f);
    EXPECT_EQ(info.spectra.values()(0, 1), 0.75f);
}

TEST(XmlInfo, ReadsEveryElementOfAHeader)
{
    XmlInfo info;
    info.parse(kFullHeader, {});
    expectFullHeader(info);
    EXPECT_EQ(info.xmlText, kFullHeader);
}

// Swaps the roles of comma and point and groups digits by three. A reader that picked up this
// locale would take the point in "12.5" for a thousands separator.
struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};
// The same for wide characters, since a facet serves one character type only and attribute values
// are wide strings.
struct WideCommaDecimal : std::numpunct<wchar_t>
{
    wchar_t do_decimal_point() const override { return L','; }
    wchar_t do_thousands_sep() const override { return L'.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(XmlInfo, NumbersDoNotDependOnTheProcessLocalesWhichStayUnchanged)
{
    // The locale takes over both facets and deletes them, so the bare new does not leak.
    const std::locale commaLocale(std::locale(std::locale::classic(), new CommaDecimal), new WideCommaDecimal);
    const std::locale previous = std::locale::global(commaLocale);
    // Puts the global locale back on every way out of the test, an exception included, so that
    // later tests do not run with the comma locale.
    struct Restore
    {
        std::locale locale;
        ~Restore() { std::locale::global(locale); }
    } restore{previous};
    // C.UTF-8 is not the "C" a parse might switch to; without it the C
    // locale is checked as it is.
    const std::string cLocaleBefore = [] {
        const char* changed = std::setlocale(LC_ALL, "C.UTF-8");
        // Called with a null pointer, setlocale reports the current name without changing it. The
        // name is copied into a string because later calls may overwrite the returned buffer.
        return std::string(changed != nullptr ? changed : std::setlocale(LC_ALL, nullptr));
    }();

    XmlInfo info;
    info.parse(kFullHeader, {});
    expectFullHeader(info);
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), cLocaleBefore);
    EXPECT_TRUE(std::locale() == commaLocale);

    // The failing path counts too: a camera without corners throws in the middle of the parse, and
    // both locales must still be as before.
    EXPECT_NE(errorTextOf([&] { info.parse(header("<wbcorners><camera/></wbcorners>"), {}); }), "no error");
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), cLocaleBefore);
    EXPECT_TRUE(std::locale() == commaLocale);
    std::setlocale(LC_ALL, "C");
}

// The first parse fills the record, so the checks can tell a reset from a record that was never
// used.
TEST(XmlInfo, EmptyTextLeavesTheResetRecordAndTheEarlierText)
{
    XmlInfo info;
    info.parse(header(kTargetPointsCm), {});
    ::testing::internal::CaptureStdout();
    XmlInfoDefaults defaults;
    defaults.pixelSizeX = 0.5f;
    info.parse("", defaults);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Xml not found!");
    // Takes the changed default for x and the built-in one for y; an empty text gives nothing to
    // replace them.
    EXPECT_EQ(info.pixelSize, Vec2(0.5f, 0.05615234375f));
    EXPECT_FALSE(info.hasTargetPoints);
    EXPECT_EQ(info.unit, 10.0f);
    // The empty text returns before the stored text is replaced.
    EXPECT_EQ(info.xmlText, header(kTargetPointsCm));
}

TEST(XmlInfo, MetaEntriesSetUnitNameAndHandedness)
{
    // The first case shows that the default pixel size is not scaled by the unit, the second that
    // an unknown unit leaves 10. In the third, 0.0001 m and 0.0002 m become 0.1 mm and 0.2 mm.
    const struct
    {
        std::string inner;
        float unit;
        Vec2 pixelSize;
    } cases[] = {
        {R"(<meta><entry name="3DUnit" value="MM"/></meta>)", 1.0f, Vec2(0.05615234375f, 0.05615234375f)},
        {R"(<meta><entry name="3DUnit" value="km"/></meta>)", 10.0f, Vec2(0.05615234375f, 0.05615234375f)},
        {R"(<meta><entry name="3DUnit" value="m"/></meta><pixelsize width="0.0001" height="0.0002"/>)", 1000.0f,
         Vec2(0.1f, 0.2f)},
    };
    for (const auto& c : cases) {
        XmlInfo info;
        info.parse(header(c.inner), {});
        EXPECT_EQ(info.unit, c.unit) << c.inner;
        EXPECT_TRUE(info.pixelSize.isApprox(c.pixelSize)) << c.inner;
    }

    XmlInfo info;
    // Two spellings of one key fold into a single entry, which takes the later value and keeps the
    // earlier spelling.
    info.parse(header(R"(<meta><entry name="Key" value="1"/><entry name="KEY" value="2"/>
                         <entry name="name" value="Sample"/></meta>)"),
               {});
    ASSERT_EQ(info.meta.size(), 2u);
    EXPECT_EQ(info.meta.at(L"key"), L"2");
    EXPECT_EQ(info.meta.begin()->first, L"Key");
    EXPECT_EQ(info.name, "Sample");
}

TEST(XmlInfo, PixelSizeFromTargetPointsAndCorners)
{
    // All cases start from the 50 by 40 mm target. In the fourth, camera 2 stands first in the
    // text but camera 1 sorts first: 50 / 500 and 40 / 400 both give 0.1, where camera 2 would
    // give 0.5. In the fifth, corners 0 and 1 coincide, so x keeps 50 / 2048 while y becomes 40 /
    // 400. In the last, 0.5 cm and 0.25 cm are 5 mm and 2.5 mm.
    const struct
    {
        std::string inner;
        Vec2 pixelSize;
        const char* why;
    } cases[] = {
        {kTargetPointsCm, Vec2(50.0f / 2048, 40.0f / 2048), "2048 pixels without rect"},
        {kTargetPointsCm + R"(<rect left="0" right="100" top="0" bottom="100" total="1000"/>)",
         Vec2(50.0f / 1000, 40.0f / 1000), "the rect's total"},
        {kTargetPointsCm + R"(<rect left="0" right="100" top="0" bottom="100"/>)", Vec2(50.0f / 2048, 40.0f / 2048),
         "a zero total counts as 2048"},
        {kTargetPointsCm + R"(<wbcorners><camera camera="2"><corner>0,0</corner><corner>100,0</corner>
            <corner>100,80</corner><corner>0,80</corner></camera><camera camera="1" rotation="5"><corner>0,0</corner>
            <corner>500,0</corner><corner>0,0</corner><corner>0,400</corner></camera></wbcorners>)",
         Vec2(0.1f, 0.1f), "the first camera's corners"},
        {kTargetPointsCm + R"(<wbcorners><camera camera="1"><corner>3,3</corner><corner>3,3</corner>
            <corner>0,0</corner><corner>3,403</corner></camera></wbcorners>)",
         Vec2(50.0f / 2048, 0.1f), "coinciding corners keep the estimate"},
        {kTargetPointsCm + R"(<rect left="10" right="10" total="1000"/><wbcorners><camera camera="1"><corner>0,0</corner>
            <corner>500,0</corner><corner>0,0</corner><corner>0,400</corner></camera></wbcorners>)",
         Vec2(0.1f, 0.1f), "an empty rect is none"},
        {kTargetPointsCm + R"(<pixelsize width="0.5" height="0.25"/><wbcorners><camera camera="1"><corner>0,0</corner>
            <corner>500,0</corner><corner>0,0</corner><corner>0,400</corner></camera></wbcorners>)",
         Vec2(5.0f, 2.5f), "a given pixel size wins"},
    };
    for (const auto& c : cases) {
        XmlInfo info;
        info.parse(header(c.inner), {});
        // Compared with a tolerance, since quotients such as 50 / 500 are not exact in binary.
        EXPECT_TRUE(info.pixelSize.isApprox(c.pixelSize)) << c.why << ": " << info.pixelSize.transpose();
        // The param sets one flag and must leave the one for the meta entry alone.
        EXPECT_TRUE(info.rightHanded) << c.why;
        EXPECT_FALSE(info.metaRightHanded) << c.why;
    }
}

// Two cameras with the same id differ by rotation alone. A NaN key would be neither less nor
// greater than the key with 5, so the map would treat both as one entry and the size would be 1.
TEST(XmlInfo, NanCornerRotationCountsAsZero)
{
    const std::string corners = "<corner>0,0</corner><corner>1,0</corner><corner>1,1</corner><corner>0,1</corner>";
    XmlInfo info;
    info.parse(header("<wbcorners><camera camera=\"1\" rotation=\"nan\">" + corners +
                      "</camera><camera camera=\"1\" rotation=\"5\">" + corners + "</camera></wbcorners>"),
               {});
    ASSERT_EQ(info.whiteBalanceCorners.size(), 2u);
    // The NaN became 0, which sorts before 5.
    EXPECT_EQ(info.whiteBalanceCorners.begin()->first, (XmlInfo::CornerKey{1, 0.0f}));
}

// The rect element has no edges, so its area is empty and no rect results, though its totals are
// still read.
TEST(XmlInfo, RectTotalWinsOverTheSeparateTotals)
{
    XmlInfo info;
    info.parse(header(R"(<rect total="4000" totalhor="3000"/>)"), {});
    EXPECT_EQ(info.totalHor, 4000);
    EXPECT_EQ(info.totalVer, 4000);
    EXPECT_FALSE(info.rect.has_value());
}

TEST(XmlInfo, CornerTextsAreTwoNumbersAroundAComma)
{
    // The second and third texts show that an unreadable half turns into 0 without an error: a
    // letter in front of the comma, and a trailing blank behind the second number.
    const struct
    {
        const char* text;
        Vec2 corner;
    } cases[] = {{"12.5,30", Vec2(12.5f, 30)}, {"a,30", Vec2(0, 30)}, {"12.5,30 ", Vec2(12.5f, 0)}};
    for (const auto& c : cases) {
        XmlInfo info;
        const std::string corner = std::string("<corner>") + c.text + "</corner>";
        info.parse(header("<wbcorners><camera camera=\"1\">" + corner + corner + corner + corner + "</camera></wbcorners>"),
                   {});
        // Looks at the last of four equal corners, so it also shows that the array was filled to
        // its end.
        EXPECT_EQ(info.whiteBalanceCorners.begin()->second[3], c.corner) << c.text;
        // The element has no undistorted attribute, so the flag takes its default of true.
        EXPECT_TRUE(info.cornersUndistorted);
    }
}

TEST(XmlInfo, StructuralFaultsAreReportedAndKeepWhatWasRead)
{
    // Holds three corners. One case uses it as it is to fail the count; the others append a fourth
    // with bad text, which gets past the count and fails in the reading of the corner.
    const std::string fourCorners = "<corner>1,2</corner><corner>1,2</corner><corner>1,2</corner>";
    // The target points are tried with three and with five elements, as both too few and too many
    // must be refused before the array of four is filled.
    const struct
    {
        std::string inner;
        std::string message;
    } cases[] = {
        {"<target3dpos><point>0 0 0</point><point>0 0 0</point><point>0 0 0</point></target3dpos>",
         "Number of point elements in 'target3dpos' not FOUR (4) in Xml-Header!"},
        {"<target3dpos>" + std::string(5, ' ') + "<point/><point/><point/><point/><point/></target3dpos>",
         "Number of point elements in 'target3dpos' not FOUR (4) in Xml-Header!"},
        {"<wbcorners><camera>" + fourCorners + "</camera></wbcorners>",
         "Number of corner elements in 'corners/camera' not FOUR (4) in Xml-Header!"},
        {"<wbcorners><camera>" + fourCorners + "<corner>12.5;30</corner></camera></wbcorners>",
         "Format of corner not understood: 12.5;30"},
        {"<wbcorners><camera>" + fourCorners + "<corner/></camera></wbcorners>", "Format of corner not understood: "},
        {"<lightspectrum><wavelengths>1 2</wavelengths><spectrum>1</spectrum></lightspectrum>",
         "Inconsistency between wavelengths and values in common light spectrum of XML"},
        {"<cameras><camera id=\"7\"/></cameras>", "Camera 7: no 'calib3d' part"},
    };
    for (const auto& c : cases) {
        XmlInfo info;
        // The meta element stands in front of the faulty one and is read first, so the name must
        // survive the exception.
        EXPECT_EQ(errorTextOf([&] { info.parse(header(R"(<meta><entry name="Name" value="kept"/></meta>)" + c.inner), {}); }),
                  c.message);
        EXPECT_EQ(info.name, "kept");
    }
    // Here the text is not well-formed, so the error comes from the XML parser before any section
    // is read.
    XmlInfo info;
    EXPECT_THAT(errorTextOf([&] { info.parse("<measurement><meta>", {}); }), HasSubstr("Error parsing XML"));
}

// The first parse leaves a sampler behind, so the null pointer after the second shows that the old
// one was dropped and that a lone G does not build a new one.
TEST(XmlInfo, SamplerNeedsBothMatrices)
{
    XmlInfo info;
    info.parse(kFullHeader, {});
    ASSERT_NE(info.brdfSampler, nullptr);
    info.parse(header(R"(<brdfsampler thetao="2" phio="2" thetah="2" phih="2" K="1">
        <matrix name="G" M="4" N="1">1 2 3 4</matrix></brdfsampler>)"),
               {});
    EXPECT_EQ(info.brdfSampler, nullptr);
}

// The second header is all but empty, so what remains shows which fields a reset clears.
TEST(XmlInfo, SecondParseKeepsFieldsTheNewHeaderDoesNotSet)
{
    XmlInfo info;
    info.parse(kFullHeader, {});
    info.parse(header("<meta/>"), {});
    // Notice, perturbation and tile sizes are not touched by the reset and carry over from the
    // first header.
    EXPECT_EQ(info.noticeMessage, "(c) Lab");
    EXPECT_EQ(info.perturbationSize, 64);
    EXPECT_EQ(info.synthTileWidth, 16);
    // The map is emptied although its tile width stayed, so the tile fields alone do not show that
    // a map is present.
    EXPECT_TRUE(info.synthMap.isEmpty());
    EXPECT_TRUE(info.cameras.empty());
    EXPECT_TRUE(info.colorMatrices.empty());
    EXPECT_EQ(info.turntableAxis, Vec3(0, 0, -1));
    EXPECT_EQ(info.name, "");
    // Back at the default, not the 0.25 by 0.5 of the first header.
    EXPECT_EQ(info.pixelSize, Vec2(0.05615234375f, 0.05615234375f));
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
