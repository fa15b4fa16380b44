/*
 * Exercises reading and writing of CxF 2 documents through the cxf2 classes. filledCxF2 builds one
 * document through the setters, and the round-trip, file, setter and refusal tests start from it,
 * while cxf2Document wraps a body in the root element for tests that need hand-written XML.
 * Setters report bad input by return code or false, whereas bad text inside a well-formed document
 * comes to light when a getter converts it. The last test checks that a refused read leaves the
 * earlier contents in place.
 */
#include "cxf/CxF2.h"

#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The XML declaration is exactly 38 characters long. Tests that need a DOCTYPE cut it off with
// substr(38) and put their own declaration in front, so a change to this text must change that
// number too.
const std::string cxf2Header = R"(<?xml version="1.0" encoding="UTF-8"?>
<cx:CxF xmlns:cx="http://colorexchangeformat.com/CxF2">)";

// Inserts the body as it stands, without escaping, so a test can pass in broken or unexpected
// markup.
std::string cxf2Document(const std::string& body)
{
    return cxf2Header + body + "</cx:CxF>";
}

// The seconds, 5.25, are exact in binary, so comparing with == after a trip through text is
// dependable.
const cxf2::DateTime quarterPast{2026, 12, 14, 17, 10, 5.25F, 0};

// Each setter call is checked here, so a refused value shows up at its own line and not as a
// puzzling difference in a later test.
cxf2::CxF filledCxF2()
{
    cxf2::CxF cxf;
    cxf2::Header& header = cxf.get_Preamble().get_Header();
    EXPECT_EQ(header.set_Creator(L"Creator \u00e9"), 0);
    EXPECT_EQ(header.set_CreatorVersion(L"1.0"), 0);
    // The angle brackets have to be escaped on writing and restored on reading. The accented
    // letter in the creator and the line break in the comments test the encoding and whitespace in
    // the same way.
    EXPECT_EQ(header.set_Name(L"File <name>"), 0);
    EXPECT_EQ(header.append_ChangeHistory(quarterPast), 0);
    EXPECT_EQ(header.set_Comments(L"a: x\nb: y"), 0);

    EXPECT_EQ(cxf.append_ColorQualityControl(), 0);
    cxf2::ColorQualityControl& control = cxf.back_ColorQualityControl();
    EXPECT_EQ(control.set_Name(L"Panel"), 0);
    EXPECT_EQ(control.append_ChangeHistory(quarterPast), 0);
    EXPECT_EQ(control.append_StandardAndMeasurement(), 0);
    cxf2::StandardAndMeasurement& entry = control.back_StandardAndMeasurement();
    cxf2::Standard& standard = entry.get_Standard();
    EXPECT_EQ(standard.get_Device().set_Model(L"Kr45"), 0);
    EXPECT_EQ(standard.get_Device().set_SerialNumber(L"17"), 0);
    EXPECT_EQ(standard.get_Device().get_DeviceSettings().set_Aperture(8), 0);
    cxf2::Color& color = standard.get_Color();
    EXPECT_EQ(color.set_ColorName(L"Panel"), 0);
    EXPECT_EQ(color.append_ColorSpace(), 0);
    cxf2::ColorSpaceSpectral& spectral = color.back_ColorSpace().get_ColorSpaceSpectral();
    EXPECT_EQ(spectral.set_Name(L"45as15"), 0);
    cxf2::ColorSpaceSpecificationSpectrumSpectral& spec = spectral.get_ColorSpaceSpecificationSpectrumSpectral();
    EXPECT_TRUE(spec.get_Spectrum().setenum_SpectrumType(2));
    EXPECT_EQ(spec.get_GeometryChoice().set_UnknownGeometry(L"15,0,45,180"), 0);
    EXPECT_TRUE(spec.setenum_DeviceFilter(cxf2::ColorSpaceSpecificationSpectrumSpectral::FilterNone));
    EXPECT_EQ(spec.set_DevicePolarization(true), 0);
    // Gives the points (400, 0.4) and (410, 0.41). The round-trip test looks at the second one to
    // prove that order and decimal values survive.
    for (const double wavelength : {400.0, 410.0}) {
        EXPECT_EQ(spectral.append_ReflectancePoint(), 0);
        EXPECT_EQ(spectral.back_ReflectancePoint().set_Wavelength(wavelength), 0);
        EXPECT_EQ(spectral.back_ReflectancePoint().set_Value(wavelength / 1000.0), 0);
    }
    // The second colour space is left sparse: an angle instead of an unknown geometry, a nil
    // filter and no spectrum type. It covers the absent and nil cases that the first one does not.
    EXPECT_EQ(color.append_ColorSpace(), 0);
    cxf2::ColorSpaceSpecificationSpectrumSpectral& second =
        color.back_ColorSpace().get_ColorSpaceSpectral().get_ColorSpaceSpecificationSpectrumSpectral();
    EXPECT_EQ(second.get_GeometryChoice().set_Angle(45.0), 0);
    second.setnil_DeviceFilter();
    EXPECT_EQ(entry.append_Measurement(), 0);
    EXPECT_EQ(entry.back_Measurement().get_Color().set_ColorName(L"Trial"), 0);
    return cxf;
}

// Writes, reads and writes again. Equal text shows that reading lost nothing that writing
// produces, and the getters then show that the values landed in the right fields, since a matching
// mistake in both directions would leave the text equal.
TEST(CxF2Test, WrittenDocumentReadsBackUnchanged)
{
    const std::string xml = filledCxF2().marshal();
    cxf2::CxF cxf;
    ASSERT_EQ(cxf.unmarshalBuffer(xml), 0) << cxf.lastErrorDetail() << "\n" << xml;
    EXPECT_EQ(cxf.marshal(), xml);

    const cxf2::Header& header = cxf.get_Preamble().get_Header();
    EXPECT_EQ(header.get_Creator(), L"Creator \u00e9");
    EXPECT_EQ(header.get_Name(), L"File <name>");
    EXPECT_EQ(header.get_Comments(), L"a: x\nb: y");
    ASSERT_EQ(header.size_ChangeHistory(), 1u);
    EXPECT_EQ(header.get_ChangeHistory(0), quarterPast);

    ASSERT_EQ(cxf.size_ColorQualityControl(), 1u);
    const cxf2::StandardAndMeasurement& entry = cxf.get_ColorQualityControl(0).get_StandardAndMeasurement(0);
    ASSERT_EQ(entry.size_Measurement(), 1u);
    EXPECT_EQ(entry.get_Measurement(0).get_Color().get_ColorName(), L"Trial");
    const cxf2::Standard& standard = entry.get_Standard();
    EXPECT_EQ(standard.get_Device().get_Model(), L"Kr45");
    // An element that was not set stays absent after reading. The getter still answers with empty
    // text, so isset_Manufacturer is what tells absent from empty.
    EXPECT_FALSE(standard.get_Device().isset_Manufacturer());
    EXPECT_EQ(standard.get_Device().get_Manufacturer(), L"");
    EXPECT_EQ(standard.get_Device().get_DeviceSettings().get_Aperture(), 8u);
    const cxf2::Color& color = standard.get_Color();
    ASSERT_EQ(color.size_ColorSpace(), 2u);
    const cxf2::ColorSpaceSpectral& spectral = color.get_ColorSpace(0).get_ColorSpaceSpectral();
    EXPECT_EQ(spectral.get_Name(), L"45as15");
    const auto& spec = spectral.get_ColorSpaceSpecificationSpectrumSpectral();
    EXPECT_EQ(spec.get_Spectrum().getenum_SpectrumType(), 2);
    EXPECT_EQ(spec.get_GeometryChoice().choice(), cxf2::GeometryChoice::UnknownGeometryChoice);
    EXPECT_EQ(spec.get_GeometryChoice().get_UnknownGeometry(), L"15,0,45,180");
    // The number 1 is what FilterNone, set by filledCxF2, reads back as.
    EXPECT_EQ(spec.getenum_DeviceFilter(), 1);
    EXPECT_TRUE(spec.get_DevicePolarization());
    ASSERT_EQ(spectral.size_ReflectancePoint(), 2u);
    EXPECT_EQ(spectral.get_ReflectancePoint(1).get_Wavelength(), 410.0);
    EXPECT_EQ(spectral.get_ReflectancePoint(1).get_Value(), 0.41);

    const auto& second = color.get_ColorSpace(1).get_ColorSpaceSpectral().get_ColorSpaceSpecificationSpectrumSpectral();
    EXPECT_EQ(second.get_GeometryChoice().get_Angle(), 45.0);
    // The filter was set to nil explicitly, while the polarization was simply not set, and both
    // report nil after reading. A nil filter has the number 0, unlike an unknown spelling, which
    // gives -1.
    EXPECT_TRUE(second.isnil_DeviceFilter());
    EXPECT_EQ(second.getenum_DeviceFilter(), 0);
    EXPECT_TRUE(second.isnil_DevicePolarization());
    EXPECT_EQ(second.get_Spectrum().getenum_SpectrumType(), 0);
}

// Uses real files in a temporary folder. The same object reads a good file first and then two that
// must fail, each with its own error code.
TEST(CxF2Test, WritesFilesAndReadsThemBack)
{
    const vk::testing::StdTemporaryFolder temporary;
    const fs::path& folder = temporary.path();
    const fs::path file = folder / "out.cxf";
    ASSERT_EQ(filledCxF2().writeFile(file.wstring()), 0);
    cxf2::CxF cxf;
    EXPECT_EQ(cxf.unmarshal(file.wstring()), 0);
    EXPECT_EQ(cxf.size_ColorQualityControl(), 1u);
    EXPECT_EQ(cxf.unmarshal((folder / "missing.cxf").wstring()), cxfrt::FileNotReadable);

    // Larger files are refused unread (a sparse file takes no disk space).
    const fs::path large = folder / "large.cxf";
    // resize_file works only on a file that exists, so an empty one is created and closed first.
    std::ofstream(large).close();
    // One byte over the limit is the smallest size that must be refused.
    fs::resize_file(large, cxfrt::maxFileSize + 1);
    EXPECT_EQ(cxf.unmarshal(large.wstring()), cxfrt::FileTooLarge);
}

// A refused value must leave the object as it was, and each enumeration has its own range of
// numbers. The spectrum type refuses 0 and 3, while the device filter takes 0 but refuses -1 and
// 6.
TEST(CxF2Test, SettersAndEnumerationsRefuseWhatTheDocumentCannotHold)
{
    cxf2::CxF cxf = filledCxF2();
    cxf2::Header& header = cxf.get_Preamble().get_Header();
    // XML 1.0 has no way to hold the bell character, so the setter has to refuse it. The check
    // below shows that the former creator is still there.
    EXPECT_EQ(header.set_Creator(std::wstring(L"bell\u0007")), cxfrt::InvalidText);
    EXPECT_EQ(header.get_Creator(), L"Creator \u00e9");
    // Month 13 is the only part out of range here.
    EXPECT_EQ(header.append_ChangeHistory({2026, 13, 1, 0, 0, 0.0F, 0}), cxfrt::InvalidDateTime);

    cxf2::ColorSpaceSpectral spectral;
    auto& spec = spectral.get_ColorSpaceSpecificationSpectrumSpectral();
    EXPECT_FALSE(spec.get_Spectrum().setenum_SpectrumType(0));
    EXPECT_FALSE(spec.get_Spectrum().setenum_SpectrumType(3));
    // The alternative may be selected only once the value is accepted. Otherwise a refused 3 would
    // leave a sphere geometry chosen with nothing in it.
    EXPECT_FALSE(spec.get_GeometryChoice().setenum_SphereGeometry(3));
    EXPECT_EQ(spec.get_GeometryChoice().choice(), cxf2::GeometryChoice::None);
    EXPECT_TRUE(spec.get_GeometryChoice().setenum_SphereGeometry(2));
    EXPECT_EQ(spec.get_GeometryChoice().getenum_SphereGeometry(), 2);
    EXPECT_FALSE(spec.setenum_DeviceFilter(6));
    EXPECT_FALSE(spec.setenum_DeviceFilter(-1));
    EXPECT_TRUE(spec.setenum_DeviceFilter(0));
    EXPECT_EQ(spectral.append_ReflectancePoint(), 0);
    EXPECT_EQ(spectral.back_ReflectancePoint().set_Value(std::nan("")), cxfrt::InvalidNumber);
}

// Loading keeps field texts unconverted, so one bad field does not make the rest of a document
// unreadable. The error comes from the getter of that field.
TEST(CxF2Test, BadValuesFailOnlyWhenRead)
{
    // The wavelength is written with two capital letters O in place of zeros, so it looks like 400
    // but is no number. The three colour spaces hold a spectral entry, an empty known element and
    // an unknown one.
    const std::string xml = cxf2Document(
        "<cx:ColorQualityControl><cx:ChangeHistory>yesterday</cx:ChangeHistory><cx:StandardAndMeasurement>"
        "<cx:Standard><cx:Device><cx:DeviceSettings><cx:Aperture>-3</cx:Aperture></cx:DeviceSettings></cx:Device>"
        "<cx:Color><cx:ColorSpace><cx:ColorSpaceSpectral><cx:ColorSpaceSpecificationSpectrumSpectral>"
        "<cx:GeometryChoice><cx:Angle>steep</cx:Angle></cx:GeometryChoice>"
        "<cx:DeviceFilter>Filter_Purple</cx:DeviceFilter><cx:DevicePolarization>maybe</cx:DevicePolarization>"
        "</cx:ColorSpaceSpecificationSpectrumSpectral>"
        "<cx:ReflectancePoint Wavelength=\"4OO\">0.5</cx:ReflectancePoint></cx:ColorSpaceSpectral></cx:ColorSpace>"
        "<cx:ColorSpace><cx:ColorSpaceCIELab/></cx:ColorSpace><cx:ColorSpace><cx:Unknown/></cx:ColorSpace>"
        "</cx:Color></cx:Standard></cx:StandardAndMeasurement></cx:ColorQualityControl>");
    cxf2::CxF cxf;
    ASSERT_EQ(cxf.unmarshalBuffer(xml), 0) << cxf.lastErrorDetail();
    const cxf2::ColorQualityControl& control = cxf.get_ColorQualityControl(0);
    EXPECT_THROW(control.get_ChangeHistory(0), std::runtime_error);
    const cxf2::Standard& standard = control.get_StandardAndMeasurement(0).get_Standard();
    EXPECT_THROW(standard.get_Device().get_DeviceSettings().get_Aperture(), std::runtime_error);
    const cxf2::Color& color = standard.get_Color();
    const auto& spectral = color.get_ColorSpace(0).get_ColorSpaceSpectral();
    const auto& spec = spectral.get_ColorSpaceSpecificationSpectrumSpectral();
    EXPECT_THROW(spec.get_GeometryChoice().get_Angle(), std::runtime_error);
    // An unknown filter spelling is reported as -1 and does not throw, unlike the numbers, dates
    // and booleans around it.
    EXPECT_EQ(spec.getenum_DeviceFilter(), -1);
    EXPECT_THROW(spec.get_DevicePolarization(), std::runtime_error);
    // Catches by hand because the message matters too: it has to name the field and quote the
    // offending text.
    try {
        spectral.get_ReflectancePoint(0).get_Wavelength();
        FAIL() << "a wavelength of 4OO was read";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "CxF error: Wavelength \"4OO\" is not a valid value");
    }
    EXPECT_EQ(color.get_ColorSpace(1).choice(), cxf2::ColorSpace::ColorSpaceCIELabChoice);
    // The unknown child still leaves its colour space in the list with no choice, so later entries
    // would keep their positions.
    EXPECT_EQ(color.get_ColorSpace(2).choice(), cxf2::ColorSpace::None);
}

// Each case is either well-formed XML of another type or XML that the reader must reject. The two
// results have separate codes, and neither may disturb a document that is already loaded.
TEST(CxF2Test, RefusesHostileAndForeignDocumentsAndKeepsTheDocument)
{
    // Start tags only are added, so the parser goes one level deeper with each of them.
    std::string deep = cxf2Header;
    for (int i = 0; i < 10000; ++i)
        deep += "<cx:ColorQualityControl>";
    const std::string cxf3 = R"(<?xml version="1.0"?><cc:CxF xmlns:cc="http://colorexchangeformat.com/CxF3-core">)"
                             "<cc:FileInformation><cc:Creator>x</cc:Creator></cc:FileInformation></cc:CxF>";
    const struct
    {
        std::string xml;
        int expected;
        // Printed when a check fails, since the loop would otherwise not tell which case it was.
        const char* why;
    } cases[] = {
        {cxf3, cxfrt::NotThisDocumentType, "a CxF 3 document"},
        {"<CxF/>", cxfrt::NotThisDocumentType, "no namespace"},
        {"<cx:Other xmlns:cx=\"http://colorexchangeformat.com/CxF2\"/>", cxfrt::NotThisDocumentType, "other root"},
        {deep, cxfrt::NotWellFormed, "10,000 levels of nesting"},
        {R"(<?xml version="1.0"?><!DOCTYPE cx:CxF [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
             + cxf2Document("<cx:Preamble><cx:Header><cx:Creator>&x;</cx:Creator></cx:Header></cx:Preamble>")
                   .substr(38),
         cxfrt::NotWellFormed, "external entity"},
        {R"(<?xml version="1.0"?><!DOCTYPE cx:CxF [<!ENTITY e "large">]>)"
             + cxf2Document("<cx:Preamble><cx:Header><cx:Creator>&e;&e;</cx:Creator></cx:Header></cx:Preamble>")
                   .substr(38),
         cxfrt::NotWellFormed, "internal entities"},
        {cxf2Document("<cx:Preamble><cx:Header><cx:Creator>x</cx:Creator>").substr(0, 140), cxfrt::NotWellFormed,
         "truncated"},
        {"", cxfrt::NotWellFormed, "empty"},
    };
    // A fresh, filled document for each case keeps one failure from affecting the next and gives
    // the checks below something that could be lost.
    for (const auto& c : cases) {
        cxf2::CxF cxf = filledCxF2();
        EXPECT_EQ(cxf.unmarshalBuffer(c.xml), c.expected) << c.why;
        EXPECT_FALSE(cxf.lastErrorDetail().empty()) << c.why;
        EXPECT_EQ(cxf.get_Preamble().get_Header().get_Creator(), L"Creator \u00e9") << c.why;
        EXPECT_EQ(cxf.size_ColorQualityControl(), 1u) << c.why;
    }
}

} // namespace
