#include "cxf/CxF3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string header = R"(<?xml version="1.0" encoding="UTF-8"?>
<cc:CxF xmlns:cc="http://colorexchangeformat.com/CxF3-core">)";

std::string document(const std::string& body)
{
    return header + body + "</cc:CxF>";
}

cc::CxF filledDocument()
{
    cc::CxF cxf;
    cc::FileInformation& information = cxf.get_FileInformation();
    EXPECT_EQ(information.set_Creator(L"Creator \u00e9"), 0);
    EXPECT_EQ(information.set_CreationDate({2026, 12, 14, 17, 10, 5.25F, 0}), 0);
    EXPECT_EQ(information.set_Description(L"a <description> & more"), 0);
    EXPECT_EQ(information.append_Tag(), 0);
    EXPECT_EQ(information.back_Tag().set_Name(L"ApplicationVersion"), 0);
    EXPECT_EQ(information.back_Tag().set_Value(L"1.0 \"quoted\""), 0);

    cc::ColorSpecificationCollection& specs = cxf.get_Resources().get_ColorSpecificationCollection();
    EXPECT_EQ(specs.append_ColorSpecification(), 0);
    cc::ColorSpecification& spec = specs.back_ColorSpecification();
    EXPECT_EQ(spec.set_Id(L"CS-1"), 0);
    cc::MeasurementSpec& measurementSpec = spec.get_MeasurementSpec();
    EXPECT_TRUE(measurementSpec.setenum_MeasurementType(1));
    EXPECT_TRUE(measurementSpec.setenum_LuminanceUnitsType(1));
    cc::SingleAngle& single = measurementSpec.get_GeometryChoice().get_SingleAngle();
    EXPECT_TRUE(single.setenum_SingleAngleConfiguration(2));
    EXPECT_EQ(single.set_IlluminationAngle(45.0), 0);
    EXPECT_EQ(single.set_MeasurementAngle(0.0), 0);
    EXPECT_EQ(measurementSpec.get_WavelengthRange().set_StartWL(400), 0);
    EXPECT_EQ(measurementSpec.get_WavelengthRange().set_Increment(10), 0);
    EXPECT_EQ(measurementSpec.set_CalibrationStandard(L"XRGA"), 0);
    cc::Device& device = measurementSpec.get_Device();
    EXPECT_EQ(device.set_Manufacturer(L"Vemko"), 0);
    EXPECT_EQ(device.set_Model(L"Kr45"), 0);
    EXPECT_EQ(device.set_SerialNumber(L""), 0);
    EXPECT_TRUE(device.setenum_DeviceIllumination(2));
    EXPECT_TRUE(device.setenum_DeviceClass(1));
    EXPECT_EQ(measurementSpec.set_Aperture(L"MAV"), 0);

    cc::ObjectCollection& objects = cxf.get_Resources().get_ObjectCollection();
    EXPECT_EQ(objects.append_Object(), 0);
    cc::Object& object = objects.back_Object();
    EXPECT_EQ(object.set_ObjectType(L"Measurement"), 0);
    EXPECT_EQ(object.set_Id(L"m1"), 0);
    EXPECT_EQ(object.set_Name(L"Blue"), 0);
    EXPECT_EQ(object.set_CreationDate({2025, 1, 2, 3, 4, 5.0F, 0}), 0);
    cc::SpectrumType spectrum;
    EXPECT_EQ(spectrum.set_ColorSpecification(L"CS-1"), 0);
    EXPECT_EQ(spectrum.set_Name(L"45as15"), 0);
    EXPECT_EQ(spectrum.set_StartWL(400), 0);
    for (double value : {0.1, 0.25, 1e-7})
        EXPECT_EQ(spectrum.append_Value(value), 0);
    EXPECT_EQ(object.get_ColorValues().append_ColorValue(), 0);
    EXPECT_EQ(object.get_ColorValues().back_ColorValue().assign_ReflectanceSpectrum(spectrum), 0);
    EXPECT_EQ(object.get_PhysicalAttributes().append_Gloss(), 0);
    EXPECT_EQ(object.get_PhysicalAttributes().back_Gloss().set_Value(87.5), 0);
    EXPECT_EQ(object.get_PhysicalAttributes().back_Gloss().set_Method(L"60.0_Degrees"), 0);
    return cxf;
}

TEST(CxF3Test, WrittenDocumentReadsBackUnchanged)
{
    const cc::CxF written = filledDocument();
    const std::string xml = written.marshal();
    EXPECT_NE(xml.find("xmlns:cc=\"http://colorexchangeformat.com/CxF3-core\""), std::string::npos) << xml;

    cc::CxF read;
    ASSERT_EQ(read.unmarshalBuffer(xml), 0) << read.lastErrorDetail();
    const cc::FileInformation& information = read.get_FileInformation();
    EXPECT_EQ(information.get_Creator(), L"Creator \u00e9");
    EXPECT_EQ(information.get_CreationDate(), (cc::DateTime{2026, 12, 14, 17, 10, 5.25F, 0}));
    EXPECT_EQ(information.get_Description(), L"a <description> & more");
    ASSERT_EQ(information.size_Tag(), 1U);
    EXPECT_EQ(information.get_Tag(0).get_Value(), L"1.0 \"quoted\"");

    const cc::Resources& resources = std::as_const(read).get_Resources();
    ASSERT_EQ(resources.get_ColorSpecificationCollection().size_ColorSpecification(), 1U);
    const cc::ColorSpecification& spec = resources.get_ColorSpecificationCollection().get_ColorSpecification(0);
    EXPECT_EQ(spec.get_Id(), L"CS-1");
    const cc::MeasurementSpec& measurementSpec = spec.get_MeasurementSpec();
    EXPECT_EQ(measurementSpec.getenum_MeasurementType(), 1);
    EXPECT_EQ(measurementSpec.getenum_LuminanceUnitsType(), 1);
    ASSERT_EQ(measurementSpec.get_GeometryChoice().choice(), cc::GeometryChoice::SingleAngleChoice);
    const cc::SingleAngle& single = measurementSpec.get_GeometryChoice().get_SingleAngle();
    EXPECT_EQ(single.getenum_SingleAngleConfiguration(), 2);
    EXPECT_EQ(single.get_IlluminationAngle(), 45.0);
    EXPECT_EQ(measurementSpec.get_WavelengthRange().get_StartWL(), 400);
    EXPECT_EQ(measurementSpec.get_WavelengthRange().get_Increment(), 10);
    EXPECT_EQ(measurementSpec.get_CalibrationStandard(), L"XRGA");
    const cc::Device& device = measurementSpec.get_Device();
    EXPECT_EQ(device.get_Model(), L"Kr45");
    EXPECT_TRUE(device.isset_SerialNumber());
    EXPECT_EQ(device.get_SerialNumber(), L"");
    EXPECT_EQ(device.getenum_DeviceIllumination(), 2);
    EXPECT_FALSE(device.isset_DeviceFilter());
    EXPECT_EQ(measurementSpec.get_Aperture(), L"MAV");

    ASSERT_EQ(resources.get_ObjectCollection().size_Object(), 1U);
    const cc::Object& object = resources.get_ObjectCollection().get_Object(0);
    EXPECT_EQ(object.get_Id(), L"m1");
    EXPECT_EQ(object.get_Name(), L"Blue");
    EXPECT_EQ(object.get_CreationDate(), (cc::DateTime{2025, 1, 2, 3, 4, 5.0F, 0}));
    ASSERT_EQ(object.get_ColorValues().size_ColorValue(), 1U);
    const cc::ColorValue& value = object.get_ColorValues().get_ColorValue(0);
    EXPECT_EQ(value.choice(), cc::ColorValue::ReflectanceSpectrum);
    EXPECT_EQ(value.get_Spectrum().get_Name(), L"45as15");
    EXPECT_EQ(value.get_Spectrum().get_Values(), (std::vector<double>{0.1, 0.25, 1e-7}));
    ASSERT_EQ(object.get_PhysicalAttributes().size_Gloss(), 1U);
    EXPECT_EQ(object.get_PhysicalAttributes().get_Gloss(0).get_Value(), 87.5);
    EXPECT_EQ(object.get_PhysicalAttributes().get_Gloss(0).get_Method(), L"60.0_Degrees");
}

TEST(CxF3Test, WritesFilesAndReadsThemBack)
{
    const fs::path path = fs::temp_directory_path() / ("cxf3-" + std::to_string(std::random_device{}()) + ".cxf");
    ASSERT_EQ(filledDocument().writeFile(path.wstring()), 0);
    cc::CxF read;
    EXPECT_EQ(read.unmarshal(path.wstring()), 0) << read.lastErrorDetail();
    EXPECT_EQ(read.get_FileInformation().get_Description(), L"a <description> & more");
    fs::remove(path);
    EXPECT_EQ(read.unmarshal(path.wstring()), cxfrt::FileNotReadable);
}

TEST(CxF3Test, SettersRefuseWhatTheDocumentCannotHold)
{
    cc::CxF cxf;
    cc::FileInformation& information = cxf.get_FileInformation();
    EXPECT_EQ(information.set_Creator(std::wstring(L"bell\a")), cxfrt::InvalidText);
    EXPECT_EQ(information.get_Creator(), L"");
    EXPECT_EQ(information.set_CreationDate({2026, 2, 30, 0, 0, 0.0F, 0}), cxfrt::InvalidDateTime);
    EXPECT_EQ(information.get_CreationDate(), cc::DateTime{});
    cc::MeasurementSpec spec;
    cc::SingleAngle& single = spec.get_GeometryChoice().get_SingleAngle();
    EXPECT_EQ(single.set_IlluminationAngle(HUGE_VAL), cxfrt::InvalidNumber);
    EXPECT_EQ(single.get_IlluminationAngle(), 0.0);
}

TEST(CxF3Test, EnumerationsRefuseNumbersOutsideTheirTable)
{
    cc::MeasurementSpec spec;
    EXPECT_FALSE(spec.setenum_MeasurementType(0));
    EXPECT_FALSE(spec.setenum_MeasurementType(8));
    EXPECT_FALSE(spec.isset_MeasurementType());
    EXPECT_FALSE(spec.get_Device().setenum_DeviceIllumination(9));
    EXPECT_TRUE(spec.get_Device().setenum_DeviceIllumination(8));
    EXPECT_FALSE(spec.get_GeometryChoice().setenum_SphereGeometry(4));
    EXPECT_EQ(spec.get_GeometryChoice().choice(), cc::GeometryChoice::None);
    EXPECT_TRUE(spec.get_GeometryChoice().setenum_SphereGeometry(3));
    EXPECT_EQ(spec.get_GeometryChoice().choice(), cc::GeometryChoice::SphereGeometryChoice);
    EXPECT_EQ(cc::BRDFAngle().set_Aspecular(std::nan("")), cxfrt::InvalidNumber);
}

TEST(CxF3Test, ReadsUnknownEnumerationTextsAsZeroAndSkipsUnknownElements)
{
    cc::CxF cxf;
    ASSERT_EQ(cxf.unmarshalBuffer(document(R"(
      <cc:FileInformation><cc:Creator>x</cc:Creator><cc:Unknown/></cc:FileInformation>
      <cc:Resources><cc:ColorSpecificationCollection>
        <cc:ColorSpecification Id="a"><cc:TristimulusSpec/><cc:MeasurementSpec>
          <cc:MeasurementType>Something_Else</cc:MeasurementType>
          <cc:Device><cc:DeviceIllumination>M9</cc:DeviceIllumination></cc:Device>
        </cc:MeasurementSpec></cc:ColorSpecification>
      </cc:ColorSpecificationCollection></cc:Resources>)")),
              0)
        << cxf.lastErrorDetail();
    const cc::MeasurementSpec& spec = std::as_const(cxf)
                                          .get_Resources()
                                          .get_ColorSpecificationCollection()
                                          .get_ColorSpecification(0)
                                          .get_MeasurementSpec();
    EXPECT_TRUE(spec.isset_MeasurementType());
    EXPECT_EQ(spec.getenum_MeasurementType(), 0);
    EXPECT_EQ(spec.get_Device().getenum_DeviceIllumination(), 0);
    EXPECT_FALSE(std::as_const(cxf).get_Resources().isset_ObjectCollection());
}

TEST(CxF3Test, NonNumericValuesFailOnlyWhenRead)
{
    cc::CxF cxf;
    ASSERT_EQ(cxf.unmarshalBuffer(document(R"(
      <cc:FileInformation><cc:Creator>x</cc:Creator><cc:CreationDate>someday</cc:CreationDate></cc:FileInformation>
      <cc:Resources><cc:ObjectCollection>
        <cc:Object ObjectType="Measurement" Id="bad" Name="Bad">
          <cc:CreationDate>2026-02-30T00:00:00Z</cc:CreationDate>
          <cc:ColorValues><cc:ReflectanceSpectrum ColorSpecification="a">0.1 zero 0.3</cc:ReflectanceSpectrum></cc:ColorValues>
          <cc:PhysicalAttributes><cc:Gloss>shiny</cc:Gloss></cc:PhysicalAttributes>
        </cc:Object>
        <cc:Object ObjectType="Measurement" Id="good" Name="Good">
          <cc:ColorValues><cc:ReflectanceSpectrum ColorSpecification="a">0.1 0.2</cc:ReflectanceSpectrum></cc:ColorValues>
        </cc:Object>
      </cc:ObjectCollection></cc:Resources>)")),
              0);
    const cc::ObjectCollection& objects = std::as_const(cxf).get_Resources().get_ObjectCollection();
    EXPECT_THROW(objects.get_Object(0).get_ColorValues().get_ColorValue(0).get_Spectrum().get_Values(),
                 std::runtime_error);
    EXPECT_THROW(objects.get_Object(0).get_PhysicalAttributes().get_Gloss(0).get_Value(), std::runtime_error);
    EXPECT_THROW(objects.get_Object(0).get_CreationDate(), std::runtime_error);
    EXPECT_THROW(cxf.get_FileInformation().get_CreationDate(), std::runtime_error);
    EXPECT_EQ(objects.get_Object(1).get_CreationDate(), cc::DateTime{}) << "absent: the default";
    EXPECT_EQ(objects.get_Object(1).get_ColorValues().get_ColorValue(0).get_Spectrum().get_Values(),
              (std::vector<double>{0.1, 0.2}));
    try {
        objects.get_Object(0).get_PhysicalAttributes().get_Gloss(0).get_Value();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "CxF error: Gloss \"shiny\" is not a valid value");
    }
}

TEST(CxF3Test, RefusesHostileAndForeignDocumentsAndKeepsTheDocument)
{
    std::string deep = header;
    for (int i = 0; i < 10000; ++i)
        deep += "<cc:FileInformation>";
    std::string bomb = R"(<?xml version="1.0"?><!DOCTYPE cc:CxF [<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">)";
    for (char name = 'b'; name <= 'j'; ++name) {
        bomb += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += std::string("&") + static_cast<char>(name - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><cc:CxF xmlns:cc=\"http://colorexchangeformat.com/CxF3-core\"><cc:FileInformation><cc:Creator>&j;"
            "</cc:Creator></cc:FileInformation></cc:CxF>";
    struct Case
    {
        std::string xml;
        int expected;
        const char* why;
    };
    const Case cases[] = {
        {deep, cxfrt::NotWellFormed, "10,000 levels of nesting"},
        {bomb, cxfrt::NotWellFormed, "entity expansion beyond the bound"},
        {R"(<?xml version="1.0"?><!DOCTYPE cc:CxF [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
             + document("<cc:FileInformation><cc:Creator>&x;</cc:Creator></cc:FileInformation>").substr(38),
         cxfrt::NotWellFormed, "external entity"},
        {document("<cc:FileInformation><cc:Creator>x</cc:Creator>").substr(0, 120), cxfrt::NotWellFormed, "truncated"},
        {"<CxF xmlns=\"http://colorexchangeformat.com/CxF2\"/>", cxfrt::NotThisDocumentType, "other namespace"},
        {"<cc:Other xmlns:cc=\"http://colorexchangeformat.com/CxF3-core\"/>", cxfrt::NotThisDocumentType, "other root"},
        {"", cxfrt::NotWellFormed, "empty"},
        // One large entity referenced often stays within the expansion count
        // and would still expand to gigabytes: no document type at all.
        {R"(<?xml version="1.0"?><!DOCTYPE cc:CxF [<!ENTITY e "large">]>)"
             + document("<cc:FileInformation><cc:Creator>&e;&e;</cc:Creator></cc:FileInformation>").substr(38),
         cxfrt::NotWellFormed, "document type declaration"},
    };
    for (const Case& c : cases) {
        cc::CxF cxf = filledDocument();
        EXPECT_EQ(cxf.unmarshalBuffer(c.xml), c.expected) << c.why;
        EXPECT_FALSE(cxf.lastErrorDetail().empty()) << c.why;
        EXPECT_EQ(cxf.get_FileInformation().get_Creator(), L"Creator \u00e9") << c.why;
    }
}

TEST(CxF3Test, ConstGettersOfAbsentElementsGiveEmptyOnesAndCreateNothing)
{
    const cc::CxF cxf;
    EXPECT_FALSE(cxf.isset_Resources());
    EXPECT_EQ(cxf.get_Resources().get_ObjectCollection().size_Object(), 0U);
    EXPECT_FALSE(cxf.isset_Resources());
    cc::CxF writable;
    writable.get_Resources().get_ObjectCollection();
    EXPECT_TRUE(writable.isset_Resources());
    EXPECT_TRUE(std::as_const(writable).get_Resources().isset_ObjectCollection());
}

} // namespace
