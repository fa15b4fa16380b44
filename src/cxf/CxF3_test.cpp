/*
 * Tests the cc::CxF document object from both ends: documents built through its setters are
 * marshalled to XML and read back, and hand-written XML is read and checked through the getters.
 * Two helpers supply the material: filledDocument builds a populated object, and document wraps a
 * piece of XML in the root element. Written XML is also run through a schema checker, so agreement
 * between writer and reader alone is not enough to pass. The remaining tests pin down failure
 * behaviour: which error code comes back, what stays unchanged after a refusal, and which errors
 * appear only when a value is fetched.
 */
#include "cxf/CxF3.h"

#include "cxf/testing/CxF3Schema.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Leaves the root element open so that a body can follow. Its length matters: the XML declaration
// takes the first 38 characters and the whole header 99, and
// RefusesHostileAndForeignDocumentsAndKeepsTheDocument cuts strings at offsets that depend on
// both.
const std::string header = R"(<?xml version="1.0" encoding="UTF-8"?>
<cc:CxF xmlns:cc="http://colorexchangeformat.com/CxF3-core">)";

// Inserts the body as it stands, without escaping, so callers must pass finished markup that uses
// the cc prefix bound in the header.
std::string document(const std::string& body)
{
    return header + body + "</cc:CxF>";
}

// Uses EXPECT rather than ASSERT throughout, because the ASSERT macros return without a value on
// failure and so do not compile in a function that returns a document. A failed setter is
// therefore reported while the rest of the document is still filled in.
// WrittenDocumentReadsBackUnchanged repeats many of these values literally, so change both
// together.
cc::CxF filledDocument()
{
    cc::CxF cxf;
    cc::FileInformation& information = cxf.get_FileInformation();
    // The text setters return 0 on success, whereas the setenum_ methods return true, hence the
    // two kinds of expectation below. The accented letter makes the round trip depend on character
    // encoding, since marshal returns a narrow string.
    EXPECT_EQ(information.set_Creator(L"Creator \u00e9"), 0);
    // 5.25 has an exact binary form, so the seconds can be compared for equality after being
    // written as text and parsed again.
    EXPECT_EQ(information.set_CreationDate({2026, 12, 14, 17, 10, 5.25F, 0}), 0);
    // The angle brackets and the ampersand are markup characters in XML. They come back intact
    // only if the writer escapes them and the reader undoes it.
    EXPECT_EQ(information.set_Description(L"a <description> & more"), 0);
    EXPECT_EQ(information.append_Tag(), 0);
    EXPECT_EQ(information.back_Tag().set_Name(L"ApplicationVersion"), 0);
    EXPECT_EQ(information.back_Tag().set_Value(L"1.0 \"quoted\""), 0);

    cc::ColorSpecificationCollection& specs = cxf.get_Resources().get_ColorSpecificationCollection();
    // Repeated elements are built in two steps: append_ adds an empty one and back_ then gives
    // access to it for filling.
    EXPECT_EQ(specs.append_ColorSpecification(), 0);
    cc::ColorSpecification& spec = specs.back_ColorSpecification();
    EXPECT_EQ(spec.set_Id(L"CS-1"), 0);
    cc::MeasurementSpec& measurementSpec = spec.get_MeasurementSpec();
    // Enumerations are set by number. By the table further down, measurement type 1 is written as
    // Spectrum_Reflectance and luminance unit 1 as normalized; below, configuration 2 is
    // Uniplanar, illumination 2 is M1_Daylight and device class 1 is DeviceClass_Spot.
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
    // Deliberately set to empty text: the reading test expects the serial number to count as
    // present with an empty value, which differs from DeviceFilter, left unset here.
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
    // Names the Id given to the colour specification above, which is how a measured value points
    // at the conditions it was measured under.
    EXPECT_EQ(spectrum.set_ColorSpecification(L"CS-1"), 0);
    EXPECT_EQ(spectrum.set_Name(L"45as15"), 0);
    EXPECT_EQ(spectrum.set_StartWL(400), 0);
    // 0.1 has no exact binary form and 1e-7 would become zero if written with six fixed decimals,
    // so exact equality after reading needs a number format that keeps full precision.
    for (double value : {0.1, 0.25, 1e-7})
        EXPECT_EQ(spectrum.append_Value(value), 0);
    EXPECT_EQ(object.get_ColorValues().append_ColorValue(), 0);
    // A colour value holds one of several kinds; the assign_ method both stores the spectrum and
    // settles the kind that choice() reports later.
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
    // Readers recognise the document by its namespace, so the declaration is checked in the raw
    // text. Streaming xml into the expectation prints the whole document if it fails.
    EXPECT_NE(xml.find("xmlns:cc=\"http://colorexchangeformat.com/CxF3-core\""), std::string::npos) << xml;

    cc::CxF read;
    // An ASSERT, because the getters below would have nothing meaningful to compare after a failed
    // read.
    ASSERT_EQ(read.unmarshalBuffer(xml), 0) << read.lastErrorDetail();
    const cc::FileInformation& information = read.get_FileInformation();
    EXPECT_EQ(information.get_Creator(), L"Creator \u00e9");
    // The extra parentheses are needed: the preprocessor splits macro arguments at commas inside
    // braces, and the braced date would otherwise count as several arguments. The vector
    // comparison further down has them for the same reason.
    EXPECT_EQ(information.get_CreationDate(), (cc::DateTime{2026, 12, 14, 17, 10, 5.25F, 0}));
    EXPECT_EQ(information.get_Description(), L"a <description> & more");
    ASSERT_EQ(information.size_Tag(), 1U);
    EXPECT_EQ(information.get_Tag(0).get_Value(), L"1.0 \"quoted\"");

    // std::as_const selects the const getters, which leave absent elements absent. The non-const
    // ones create what they are asked for and could disturb the isset_ checks that follow.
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
    // Presence and content are checked separately, since an element that was dropped on writing
    // could also yield empty text.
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

// Turns a list of schema errors into one text, one error to a line. No errors give an empty
// string, so comparing with "" passes exactly when the list is empty, and a failure prints the
// messages themselves instead of a count.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(CxF3Test, WrittenDocumentsValidateAgainstThePublishedSchema)
{
    // Starts from the document with CS-1 at index 0; the three specifications appended below take
    // index 1 (multi), 2 (none) and 3 (sphere), which the checks at the end rely on.
    cc::CxF cxf = filledDocument();
    cc::ColorSpecificationCollection& specs = cxf.get_Resources().get_ColorSpecificationCollection();
    // A multi-angle specification with an azimuth, one without a geometry
    // (written as UnknownGeometry), and a sphere with every device field.
    ASSERT_EQ(specs.append_ColorSpecification(), 0);
    ASSERT_EQ(specs.back_ColorSpecification().set_Id(L"multi"), 0);
    // This reference, and those taken from it, are used only until the next append; the later
    // specifications are reached afresh through back_ColorSpecification.
    cc::MeasurementSpec& multiSpec = specs.back_ColorSpecification().get_MeasurementSpec();
    ASSERT_TRUE(multiSpec.setenum_MeasurementType(1));
    cc::MultiAngle& multi = multiSpec.get_GeometryChoice().get_MultiAngle();
    ASSERT_EQ(multi.append_inner_MultiAngleType(), 0);
    ASSERT_EQ(multi.back_inner_MultiAngleType().append_BRDFAngle(), 0);
    ASSERT_EQ(multi.back_inner_MultiAngleType().back_BRDFAngle().set_Notation(L"45as-15az90"), 0);
    ASSERT_EQ(multi.back_inner_MultiAngleType().back_BRDFAngle().set_IlluminationAngle(45.0), 0);
    ASSERT_EQ(multi.back_inner_MultiAngleType().back_BRDFAngle().set_Aspecular(-15.0), 0);
    ASSERT_EQ(multi.back_inner_MultiAngleType().back_BRDFAngle().set_Azimuth(90.0), 0);
    ASSERT_EQ(specs.append_ColorSpecification(), 0);
    ASSERT_EQ(specs.back_ColorSpecification().set_Id(L"none"), 0);
    // Sets the measurement type and leaves the geometry alone, which is the case where the writer
    // has to supply a geometry element by itself.
    ASSERT_TRUE(specs.back_ColorSpecification().get_MeasurementSpec().setenum_MeasurementType(2));
    ASSERT_EQ(specs.append_ColorSpecification(), 0);
    ASSERT_EQ(specs.back_ColorSpecification().set_Id(L"sphere"), 0);
    cc::MeasurementSpec& sphereSpec = specs.back_ColorSpecification().get_MeasurementSpec();
    ASSERT_TRUE(sphereSpec.setenum_MeasurementType(3));
    ASSERT_TRUE(sphereSpec.get_GeometryChoice().setenum_SphereGeometry(3));
    ASSERT_EQ(sphereSpec.set_Aperture(L"LAV"), 0);
    ASSERT_EQ(sphereSpec.get_Device().set_DevicePolarization(true), 0);
    ASSERT_TRUE(sphereSpec.get_Device().setenum_DeviceFilter(3));
    ASSERT_TRUE(sphereSpec.get_Device().setenum_DeviceIllumination(4));
    ASSERT_TRUE(sphereSpec.get_Device().setenum_DeviceClass(1));

    const std::string xml = cxf.marshal();
    EXPECT_EQ(joined(cxfrt::testing::cxf3SchemaErrors(xml)), "") << xml;
    // A default-constructed document has to marshal to something the schema accepts too, so
    // whatever the schema demands must be written even when nothing was set.
    EXPECT_EQ(joined(cxfrt::testing::cxf3SchemaErrors(cc::CxF().marshal())), "") << "an empty document";

    cc::CxF read;
    ASSERT_EQ(read.unmarshalBuffer(xml), 0) << read.lastErrorDetail();
    const cc::ColorSpecificationCollection& readSpecs
        = std::as_const(read).get_Resources().get_ColorSpecificationCollection();
    ASSERT_EQ(readSpecs.size_ColorSpecification(), 4U);
    // Compares the whole measurement specification with the one still held in memory, so a lost
    // azimuth or a changed sign of the aspecular angle would show here without a check for each
    // field.
    EXPECT_TRUE(readSpecs.get_ColorSpecification(1).get_MeasurementSpec() == specs.get_ColorSpecification(1).get_MeasurementSpec());
    // The geometry that was written as UnknownGeometry has to read back as no choice at all, not
    // as a choice of its own.
    EXPECT_EQ(readSpecs.get_ColorSpecification(2).get_MeasurementSpec().get_GeometryChoice().choice(),
              cc::GeometryChoice::None);
    EXPECT_TRUE(readSpecs.get_ColorSpecification(3).get_MeasurementSpec() == specs.get_ColorSpecification(3).get_MeasurementSpec());
}

// Where each enumeration sits in a colour specification.
std::string specificationWith(const std::string& field, const std::string& text)
{
    // The element under test is built once and then placed at exactly one spot, chosen by the
    // field name; the other spots get a fixed default or nothing. For DeviceClass and Spot it is a
    // DeviceClass element containing Spot, wrapped in a Device element.
    const std::string element = "<cc:" + field + ">" + text + "</cc:" + field + ">";
    // Stands in for every field that does not live inside the geometry. The two fields that do
    // live there replace it, SingleAngleConfiguration together with the two angles that accompany
    // it.
    std::string geometry = "<cc:GeometryChoice><cc:UnknownGeometry>x</cc:UnknownGeometry></cc:GeometryChoice>";
    if (field == "SingleAngleConfiguration")
        geometry = "<cc:GeometryChoice><cc:SingleAngle>" + element
            + "<cc:IlluminationAngle>45</cc:IlluminationAngle><cc:MeasurementAngle>0</cc:MeasurementAngle>"
              "</cc:SingleAngle></cc:GeometryChoice>";
    else if (field == "SphereGeometry")
        geometry = "<cc:GeometryChoice>" + element + "</cc:GeometryChoice>";
    // rfind with position 0 can match only at the start, so this is a prefix test. It is true for
    // DeviceIllumination, DeviceFilter and DeviceClass.
    const bool inDevice = field.rfind("Device", 0) == 0;
    // The order is measurement type, geometry, luminance unit, device. The enumeration test
    // validates this text against the schema, so a rearrangement here would show up as a schema
    // error for the case, not as a reading error.
    return document("<cc:Resources><cc:ColorSpecificationCollection><cc:ColorSpecification Id=\"a\"><cc:MeasurementSpec>"
                    + (field == "MeasurementType" ? element
                                                  : "<cc:MeasurementType>Spectrum_Reflectance</cc:MeasurementType>")
                    + geometry + (field == "LuminanceUnitsType" ? element : "")
                    + (inDevice ? "<cc:Device>" + element + "</cc:Device>" : "")
                    + "</cc:MeasurementSpec></cc:ColorSpecification></cc:ColorSpecificationCollection></cc:Resources>");
}

// Maps a field name from the case table to its getter, in step with setEnumeration and
// specificationWith. A name that matches none of the comparisons ends up at DeviceClass, so a new
// field needs its own branch in each of the three helpers.
int enumerationOf(const cc::MeasurementSpec& spec, const std::string& field)
{
    if (field == "MeasurementType")
        return spec.getenum_MeasurementType();
    if (field == "LuminanceUnitsType")
        return spec.getenum_LuminanceUnitsType();
    if (field == "SingleAngleConfiguration")
        return spec.get_GeometryChoice().get_SingleAngle().getenum_SingleAngleConfiguration();
    if (field == "SphereGeometry")
        return spec.get_GeometryChoice().getenum_SphereGeometry();
    if (field == "DeviceIllumination")
        return spec.get_Device().getenum_DeviceIllumination();
    if (field == "DeviceFilter")
        return spec.get_Device().getenum_DeviceFilter();
    return spec.get_Device().getenum_DeviceClass();
}

// The writing counterpart of enumerationOf, with the same fall-through to DeviceClass. It goes
// through the non-const getters, so the geometry or device that contains the field comes into
// being on a blank specification.
bool setEnumeration(cc::MeasurementSpec& spec, const std::string& field, int number)
{
    if (field == "MeasurementType")
        return spec.setenum_MeasurementType(number);
    if (field == "LuminanceUnitsType")
        return spec.setenum_LuminanceUnitsType(number);
    if (field == "SingleAngleConfiguration")
        return spec.get_GeometryChoice().get_SingleAngle().setenum_SingleAngleConfiguration(number);
    if (field == "SphereGeometry")
        return spec.get_GeometryChoice().setenum_SphereGeometry(number);
    if (field == "DeviceIllumination")
        return spec.get_Device().setenum_DeviceIllumination(number);
    if (field == "DeviceFilter")
        return spec.get_Device().setenum_DeviceFilter(number);
    return spec.get_Device().setenum_DeviceClass(number);
}

// Each row is tested in both directions. Reading accepts the schema text and, where there is one,
// the earlier text, and both give the same number; writing that number gives the schema text
// alone. For SphereGeometry, Diffuse and Transmission both read as 3, while 3 is written as
// Diffuse.
TEST(CxF3Test, SchemaTextsAndEarlierTextsReadToTheSameNumbersAndTheSchemaTextIsWritten)
{
    struct Case
    {
        std::string field;
        int number;
        std::string schemaText;
        std::string earlierText; // what this binding wrote before, if it differs
    };
    // Numbers are part of the interface that callers use, so a row ties a number to its text for
    // good. An empty last column means there is no earlier text to test. For LuminanceUnitsType
    // only 1 and 4 are covered.
    const Case cases[] = {
        {"MeasurementType", 1, "Spectrum_Reflectance", ""},
        {"MeasurementType", 2, "Spectrum_Transmittance", ""},
        {"MeasurementType", 3, "Spectrum_TotalTransmittance", "Spectrum_Transmittance_Diffuse"},
        {"MeasurementType", 4, "Spectrum_Emissive", ""},
        {"MeasurementType", 5, "Colorimetric_Reflectance", ""},
        {"MeasurementType", 6, "Colorimetric_Transmittance", ""},
        {"MeasurementType", 7, "Colorimetric_Emissive", ""},
        {"MeasurementType", 8, "Spectrum_Custom", ""},
        {"LuminanceUnitsType", 1, "normalized", "Factor"},
        {"LuminanceUnitsType", 4, "cd/m2", ""},
        {"SingleAngleConfiguration", 1, "Annular", ""},
        {"SingleAngleConfiguration", 2, "Uniplanar", "Directional"},
        {"SphereGeometry", 1, "Specular_Included", "SpecularIncluded"},
        {"SphereGeometry", 2, "Specular_Excluded", "SpecularExcluded"},
        {"SphereGeometry", 3, "Diffuse", "Transmission"},
        {"DeviceIllumination", 1, "M0_Incandescent", "M0"},
        {"DeviceIllumination", 2, "M1_Daylight", "M1"},
        {"DeviceIllumination", 3, "M2_UVExcluded", "M2"},
        {"DeviceIllumination", 4, "M3_Polarized", "M3"},
        {"DeviceIllumination", 5, "Flash", ""},
        {"DeviceIllumination", 6, "LED", ""},
        {"DeviceIllumination", 7, "Ambient", ""},
        {"DeviceIllumination", 8, "Custom", ""},
        {"DeviceFilter", 1, "Filter_None", ""},
        {"DeviceFilter", 2, "Filter_UVExcluded", ""},
        {"DeviceFilter", 3, "Filter_UVD65", "Filter_D65"},
        {"DeviceFilter", 4, "Filter_Partial", "Filter_Other"},
        {"DeviceFilter", 5, "Filter_Custom", ""},
        {"DeviceClass", 1, "DeviceClass_Spot", "Spot"},
        {"DeviceClass", 2, "DeviceClass_Scanning", "Scanning"},
        {"DeviceClass", 3, "DeviceClass_Other", ""},
    };
    for (const Case& c : cases) {
        const std::string valid = specificationWith(c.field, c.schemaText);
        EXPECT_EQ(joined(cxfrt::testing::cxf3SchemaErrors(valid)), "") << c.schemaText;
        // Confirms that the earlier text really violates the schema. A row that listed a valid
        // text as the earlier one would fail here.
        if (!c.earlierText.empty())
            EXPECT_NE(joined(cxfrt::testing::cxf3SchemaErrors(specificationWith(c.field, c.earlierText))), "")
                << c.earlierText << " is not the schema's";
        for (const std::string& text : {c.schemaText, c.earlierText}) {
            // Skips the empty earlier text; otherwise an empty element would be read and compared
            // with the row's number.
            if (text.empty())
                continue;
            cc::CxF cxf;
            ASSERT_EQ(cxf.unmarshalBuffer(specificationWith(c.field, text)), 0) << text;
            const cc::MeasurementSpec& spec = std::as_const(cxf)
                                                  .get_Resources()
                                                  .get_ColorSpecificationCollection()
                                                  .get_ColorSpecification(0)
                                                  .get_MeasurementSpec();
            EXPECT_EQ(enumerationOf(spec, c.field), c.number) << text;
        }
        // Begins with a blank specification, so the number set here is the only source of the text
        // looked for below.
        cc::MeasurementSpec written;
        ASSERT_TRUE(setEnumeration(written, c.field, c.number)) << c.field << " " << c.number;
        cc::CxF cxf;
        ASSERT_EQ(cxf.get_Resources().get_ColorSpecificationCollection().append_ColorSpecification(), 0);
        cxf.get_Resources().get_ColorSpecificationCollection().back_ColorSpecification().get_MeasurementSpec()
            = written;
        // Looks for the complete element, tags included, so a longer text that merely contains the
        // expected one does not match. The search also depends on the writer using the cc prefix.
        EXPECT_NE(cxf.marshal().find("<cc:" + c.field + ">" + c.schemaText + "</cc:" + c.field + ">"),
                  std::string::npos)
            << c.field << " " << c.number;
    }
}

// The same angle is given twice, first with child elements and then with attributes, and the loop
// demands identical results from both. The second specification also leaves out the measurement
// type, which must not stop the read.
TEST(CxF3Test, ReadsBrdfAnglesAsChildElementsAndAsTheAttributesWrittenBefore)
{
    cc::CxF cxf;
    ASSERT_EQ(cxf.unmarshalBuffer(document(R"(
      <cc:Resources><cc:ColorSpecificationCollection>
        <cc:ColorSpecification Id="schema"><cc:MeasurementSpec>
          <cc:MeasurementType>Spectrum_Reflectance</cc:MeasurementType>
          <cc:GeometryChoice><cc:MultiAngle><cc:BRDFAngle Notation="45as-15az90">
            <cc:IlluminationAngle>45</cc:IlluminationAngle><cc:Aspecular>-15</cc:Aspecular><cc:Azimuth>90</cc:Azimuth>
          </cc:BRDFAngle></cc:MultiAngle></cc:GeometryChoice>
        </cc:MeasurementSpec></cc:ColorSpecification>
        <cc:ColorSpecification Id="earlier"><cc:MeasurementSpec>
          <cc:GeometryChoice><cc:MultiAngle>
            <cc:BRDFAngle Notation="45as-15az90" IlluminationAngle="45" Aspecular="-15" Azimuth="90"/>
          </cc:MultiAngle></cc:GeometryChoice>
        </cc:MeasurementSpec></cc:ColorSpecification>
      </cc:ColorSpecificationCollection></cc:Resources>)")),
              0)
        << cxf.lastErrorDetail();
    const cc::ColorSpecificationCollection& specs
        = std::as_const(cxf).get_Resources().get_ColorSpecificationCollection();
    for (std::size_t i = 0; i < 2; ++i) {
        const cc::GeometryChoice& choice = specs.get_ColorSpecification(i).get_MeasurementSpec().get_GeometryChoice();
        ASSERT_EQ(choice.choice(), cc::GeometryChoice::MultiAngleChoice) << i;
        // The BRDFAngle elements sit directly inside MultiAngle in the XML; the object model
        // nonetheless reaches them through an inner group, here the group with index 0.
        const cc::BRDFAngle& angle = choice.get_MultiAngle().get_inner_MultiAngleType(0).get_BRDFAngle(0);
        EXPECT_EQ(angle.get_Notation(), L"45as-15az90") << i;
        EXPECT_EQ(angle.get_IlluminationAngle(), 45.0) << i;
        EXPECT_EQ(angle.get_Aspecular(), -15.0) << i;
        ASSERT_TRUE(angle.isset_Azimuth()) << i;
        EXPECT_EQ(angle.get_Azimuth(), 90.0) << i;
    }
}

TEST(CxF3Test, WritesFilesAndReadsThemBack)
{
    const vk::testing::StdTemporaryFolder folder;
    const fs::path path = folder.path() / "written.cxf";
    ASSERT_EQ(filledDocument().writeFile(path.wstring()), 0);
    // Validates the bytes on disk, so a difference between writeFile and marshal would be noticed
    // as well.
    EXPECT_EQ(joined(cxfrt::testing::cxf3SchemaErrorsOfFile(path)), "");
    cc::CxF read;
    EXPECT_EQ(read.unmarshal(path.wstring()), 0) << read.lastErrorDetail();
    EXPECT_EQ(read.get_FileInformation().get_Description(), L"a <description> & more");
    // With the file gone, the same path that was just read successfully must give the error code
    // for an unreadable file.
    fs::remove(path);
    EXPECT_EQ(read.unmarshal(path.wstring()), cxfrt::FileNotReadable);
}

// An ifstream would wait on a FIFO for a writer for ever; each read runs in a
// child that is killed where it waits.
TEST(CxF3Test, WhatIsNotAFileIsNotReadableAtOnceAndSaysWhatItIs)
{
    const vk::testing::StdTemporaryFolder folder;
    vk::testing::makeFifo(folder.path() / "pipe.cxf");
    fs::create_directory(folder.path() / "folder.cxf");
    // Each case pairs a path with the exact detail text expected: the path in quotes followed by
    // what kind of thing it is. /dev/zero can be opened and read without end, so it has to be
    // recognised by its kind and not by a failed read.
    const struct
    {
        fs::path path;
        std::string detail;
    } cases[] = {
        {folder.path() / "pipe.cxf", "\"" + (folder.path() / "pipe.cxf").string() + "\" is a FIFO"},
        {folder.path() / "folder.cxf", "\"" + (folder.path() / "folder.cxf").string() + "\" is a directory"},
        {"/dev/zero", "\"/dev/zero\" is a device"},
    };
    for (const auto& c : cases) {
        // The child's variables do not reach the parent, so the result code and the detail are
        // joined into one string, which comes back as the report.
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
            cc::CxF read;
            const int result = read.unmarshal(c.path.wstring());
            return std::to_string(result) + " " + read.lastErrorDetail();
        });
        // The status shows that the child finished normally; the report is then compared as the
        // error code, a space and the detail.
        EXPECT_EQ(outcome.status, 0) << c.path;
        EXPECT_EQ(outcome.report, std::to_string(cxfrt::FileNotReadable) + " " + c.detail);
    }
}

// Each refused value is followed by a look at the getter, which must still give the default: a
// setter reports its error and stores nothing.
TEST(CxF3Test, SettersRefuseWhatTheDocumentCannotHold)
{
    cc::CxF cxf;
    cc::FileInformation& information = cxf.get_FileInformation();
    // The bell character, U+0007, is not allowed in an XML 1.0 document even as a character
    // reference, so escaping cannot rescue it and the setter must refuse it.
    EXPECT_EQ(information.set_Creator(std::wstring(L"bell\a")), cxfrt::InvalidText);
    EXPECT_EQ(information.get_Creator(), L"");
    // Every part is within its usual range, but February has no 30th day, so the check has to take
    // the month into account.
    EXPECT_EQ(information.set_CreationDate({2026, 2, 30, 0, 0, 0.0F, 0}), cxfrt::InvalidDateTime);
    EXPECT_EQ(information.get_CreationDate(), cc::DateTime{});
    cc::MeasurementSpec spec;
    cc::SingleAngle& single = spec.get_GeometryChoice().get_SingleAngle();
    // HUGE_VAL is infinity for a double, which is not accepted as an angle.
    EXPECT_EQ(single.set_IlluminationAngle(HUGE_VAL), cxfrt::InvalidNumber);
    EXPECT_EQ(single.get_IlluminationAngle(), 0.0);
}

TEST(CxF3Test, EnumerationsRefuseNumbersOutsideTheirTable)
{
    cc::MeasurementSpec spec;
    // The table for this field runs from 1 to 8, so 0 and 9 are the nearest numbers outside it. 0
    // is what an unknown text reads as and therefore cannot be set.
    EXPECT_FALSE(spec.setenum_MeasurementType(0));
    EXPECT_FALSE(spec.setenum_MeasurementType(9));
    EXPECT_FALSE(spec.isset_MeasurementType());
    EXPECT_FALSE(spec.get_Device().setenum_DeviceIllumination(9));
    EXPECT_TRUE(spec.get_Device().setenum_DeviceIllumination(8));
    // SphereGeometry ends at 3. A refused number must also leave the geometry undecided, as the
    // next check shows; only the accepted 3 turns the choice to the sphere.
    EXPECT_FALSE(spec.get_GeometryChoice().setenum_SphereGeometry(4));
    EXPECT_EQ(spec.get_GeometryChoice().choice(), cc::GeometryChoice::None);
    EXPECT_TRUE(spec.get_GeometryChoice().setenum_SphereGeometry(3));
    EXPECT_EQ(spec.get_GeometryChoice().choice(), cc::GeometryChoice::SphereGeometryChoice);
    EXPECT_EQ(cc::BRDFAngle().set_Aspecular(std::nan("")), cxfrt::InvalidNumber);
}

// Documents with content this binding does not know must still load: unknown elements are passed
// over, and an unknown enumeration text becomes 0 without making the read fail.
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
    // Present but unrecognised differs from absent: isset_ is true here while the number is 0, so
    // the number alone does not tell whether the element was there.
    EXPECT_TRUE(spec.isset_MeasurementType());
    EXPECT_EQ(spec.getenum_MeasurementType(), 0);
    EXPECT_EQ(spec.get_Device().getenum_DeviceIllumination(), 0);
    // The const getter is essential, because asking a writable document for its collection would
    // create it.
    EXPECT_FALSE(std::as_const(cxf).get_Resources().isset_ObjectCollection());
}

// Numbers and dates are converted when a getter asks for them, so reading the document succeeds
// and one bad value does not block the good object beside it. Callers of these getters have to
// expect std::runtime_error.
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
    // One bad entry spoils the whole list: with "0.1 zero 0.3" the getter throws and does not
    // return the two usable numbers.
    EXPECT_THROW(objects.get_Object(0).get_ColorValues().get_ColorValue(0).get_Spectrum().get_Values(),
                 std::runtime_error);
    EXPECT_THROW(objects.get_Object(0).get_PhysicalAttributes().get_Gloss(0).get_Value(), std::runtime_error);
    EXPECT_THROW(objects.get_Object(0).get_CreationDate(), std::runtime_error);
    EXPECT_THROW(cxf.get_FileInformation().get_CreationDate(), std::runtime_error);
    // Absent and malformed are treated differently: the missing date gives a default DateTime,
    // whereas the impossible date in the first object throws.
    EXPECT_EQ(objects.get_Object(1).get_CreationDate(), cc::DateTime{}) << "absent: the default";
    EXPECT_EQ(objects.get_Object(1).get_ColorValues().get_ColorValue(0).get_Spectrum().get_Values(),
              (std::vector<double>{0.1, 0.2}));
    // EXPECT_THROW does not look at the message, so the getter is called again and its text
    // compared. That it throws at all was established above.
    try {
        objects.get_Object(0).get_PhysicalAttributes().get_Gloss(0).get_Value();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "CxF error: Gloss \"shiny\" is not a valid value");
    }
}

TEST(CxF3Test, RefusesHostileAndForeignDocumentsAndKeepsTheDocument)
{
    std::string deep = header;
    // Opens 10,000 elements inside one another and closes none of them.
    for (int i = 0; i < 10000; ++i)
        deep += "<cc:FileInformation>";
    std::string bomb = R"(<?xml version="1.0"?><!DOCTYPE cc:CxF [<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">)";
    // Each entity consists of ten references to the one before it: b stands for 10 copies of a, c
    // for 100, and j, nine steps on, for 1,000,000,000. A few hundred characters of input would
    // thus expand to gigabytes.
    for (char name = 'b'; name <= 'j'; ++name) {
        bomb += std::string("<!ENTITY ") + name + " \"";
        // name - 1 is an int after promotion and has to be cast back to char before it can be
        // joined to the string.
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
    // Both uses of substr(38) drop the 38-character XML declaration, because a document may have
    // only one and the document type must stand between it and the root. In the truncated case,
    // the header has 99 characters and the FileInformation tag 20, so a cut at 120 leaves just the
    // opening bracket of the next tag.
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
    // A freshly filled document for each case, so that a failed read is tried on an object with
    // content to lose. The creator checked at the end must be the one from filledDocument.
    for (const Case& c : cases) {
        cc::CxF cxf = filledDocument();
        EXPECT_EQ(cxf.unmarshalBuffer(c.xml), c.expected) << c.why;
        // The detail text must accompany the wrong-type errors as well as the parse errors.
        EXPECT_FALSE(cxf.lastErrorDetail().empty()) << c.why;
        EXPECT_EQ(cxf.get_FileInformation().get_Creator(), L"Creator \u00e9") << c.why;
    }
}

TEST(CxF3Test, ConstGettersOfAbsentElementsGiveEmptyOnesAndCreateNothing)
{
    // A const document can use only the const getters, so chained calls work through levels that
    // are absent and see empty elements on the way.
    const cc::CxF cxf;
    EXPECT_FALSE(cxf.isset_Resources());
    EXPECT_EQ(cxf.get_Resources().get_ObjectCollection().size_Object(), 0U);
    // Asked a second time because the call in between must not have created anything.
    EXPECT_FALSE(cxf.isset_Resources());
    cc::CxF writable;
    // Called for its effect alone: on a writable document, getting an element creates it, along
    // with the one that contains it.
    writable.get_Resources().get_ObjectCollection();
    EXPECT_TRUE(writable.isset_Resources());
    // Asks through the const getter, so the answer reflects what the call above created and not a
    // side effect of the question.
    EXPECT_TRUE(std::as_const(writable).get_Resources().isset_ObjectCollection());
}

// Reading a large document must release the share of the budget taken by elements once they have
// become records. The XML uses a default namespace without the cc prefix, so the reader has to go
// by namespace and not by prefix.
TEST(CxF3Budget, ElementsReadIntoRecordsGiveTheirShareBack)
{
    // Objects measured under four colour specifications, written without
    // indentation: their elements and records together take more than the
    // budget, the records and the elements' remains do not.
    std::string xml = R"(<?xml version="1.0"?><CxF xmlns="http://colorexchangeformat.com/CxF3-core">)"
                      "<Resources><ObjectCollection>";
    std::size_t objects = 0;
    // 4u << 20 is 4,194,304 bytes. The size is tested between objects, so the text ends a little
    // above it and each object is complete.
    while (xml.size() < (4u << 20)) {
        // The post-increment gives Ids from 0 upwards while objects holds the count, so the last
        // Id is objects - 1.
        const std::string id = std::to_string(objects++);
        xml += R"(<Object ObjectType="Standard" Name="P)" + id + R"(" Id=")" + id
            + R"("><CreationDate>2026-12-15T00:00:00Z</CreationDate><ColorValues>)";
        for (int s = 1; s <= 4; ++s)
            xml += R"(<ColorCIELab ColorSpecification="CS)" + std::to_string(s)
                + R"("><L>50.12</L><A>1.5</A><B>-2.25</B></ColorCIELab>)";
        xml += "</ColorValues></Object>";
    }
    xml += "</ObjectCollection></Resources></CxF>";

    cc::CxF read;
    ASSERT_EQ(read.unmarshalBuffer(xml), 0) << read.lastErrorDetail();
    const cc::ObjectCollection& collection = read.get_Resources().get_ObjectCollection();
    ASSERT_EQ(collection.size_Object(), objects);
    const cc::Object& last = collection.get_Object(objects - 1);
    // Checking the last object, with its Id and all four values, shows that reading reached the
    // end of the text and did not stop quietly when the budget grew tight.
    EXPECT_EQ(last.get_Id(), std::to_wstring(objects - 1));
    ASSERT_EQ(last.get_ColorValues().size_ColorValue(), 4u);
}

} // namespace
