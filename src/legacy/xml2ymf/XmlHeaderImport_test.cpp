/*
 * Feeds small XML headers, mostly assembled in memory, to importXmlHeader and
 * materialNameFromHeader, then checks the returned flag, the output arguments, the log text and
 * the nodes stored in a temporary ymf file. Header::text wraps a fragment into a complete
 * document, runImport runs one import and gathers its results in an Import, and floats and
 * metaDataValue read stored values back. Where a test reopens the file, it fetches its nodes
 * afterwards and does not reuse earlier pointers. Failure cases match log lines of the form
 * "level|message", so both the severity and the wording count.
 */
#include "legacy/xml2ymf/XmlHeaderImport.h"

#include "legacy/testing/AllocationCap.h"
#include "legacy/xml2ymf/testing/HeaderTesting.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValueText.h"
#include "metadata/YmfDocument.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/CameraPose.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfScannerNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <H5Tpublic.h>

#include <array>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <string>
#include <vector>

namespace KELMIRO::xml2ymf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Everything the import reads that a test does not replace.
struct Header
{
    // Inner XML of the "meta" element. When it is empty the whole element is left out, so a
    // default Header also covers a document without any meta part.
    std::string meta;
    std::string body{};

    // The fixed zoom="9" matters to the expectations: it equals the middle zoom level of kCamera,
    // which is why the device's focal length is expected to be 9 and the LED is placed from
    // projection "1".
    std::string text() const
    {
        return R"(<?xml version="1.0" encoding="UTF-8"?><measurement zoom="9">)" +
               (meta.empty() ? std::string() : "<meta>" + meta + "</meta>") + body + "</measurement>";
    }
};

// Both arguments go into the attributes unescaped, so a caller must not pass a double quote, '<'
// or a bare '&'; the header would then no longer be well-formed XML.
std::string entry(const std::string& name, const std::string& value)
{
    return R"(<entry name=")" + name + R"(" value=")" + value + R"("/>)";
}

// A camera with three zoom levels whose translations tell them apart.
const std::string kCamera = R"(<cameras><camera id="4"><calib3d>
    <zoom zoom="7"><intrinsic>1 0 0 0 1 0 0 0 1</intrinsic><translation>0 0 7</translation><rotation>0 0 0</rotation></zoom>
    <zoom zoom="9"><intrinsic>1 0 0 0 1 0 0 0 1</intrinsic><translation>0 0 9</translation><rotation>0 0.5 0</rotation></zoom>
    <zoom zoom="11"><intrinsic>1 0 0 0 1 0 0 0 1</intrinsic><translation>0 0 11</translation><rotation>0 0 0</rotation></zoom>
    </calib3d></camera></cameras>)";

struct Import
{
    bool ok = false;
    std::string location;
    // Starts at -1, which matches no expected size, so a check cannot pass merely because the
    // import left the array untouched.
    std::array<float, 2> pixelSize{-1.0f, -1.0f};
    DefaultInputColorSpecs specs;
    std::string log;
};

// Every call starts with a fresh Import, so colour specifications and log lines of an earlier
// import into the same file cannot leak into the next check. With the default empty `material` the
// import has to find the name itself.
Import runImport(ymf::YmfFile& file, const std::string& header, const std::string& material = {})
{
    Import result;
    // Has to be constructed before the import, since the text read from it afterwards is what the
    // import logged meanwhile.
    testing::XmlLogLines log;
    result.ok = importXmlHeader(header, &file, material, result.location, &result.specs, true,
                                result.pixelSize.data(), false);
    result.log = log.text();
    return result;
}

// Sizes the buffer from the dataset itself, so an ElementsAre on the result checks the number of
// values as well as their content. `node` must not be null. A failed read is reported under the
// dataset's name but does not stop the test; the zero-filled vector is still returned.
std::vector<float> floats(const ymf::YmfBaseNode* node, const std::string& name)
{
    std::vector<float> values(static_cast<std::size_t>(node->datasetSize(name)));
    EXPECT_TRUE(node->readFloatData(name, values.data(), values.size())) << name;
    return values;
}

// Reads one metadata value by the path of its entry and the value's name. "<missing>" is returned
// when the document has no root or no entry at `path`; it does not tell whether `name` exists
// inside an entry that was found.
std::wstring metaDataValue(ymf::YmfMaterialNode* material, const std::string& path, const std::wstring& name)
{
    ymf::YmfDocument document(ymf::getMetaDataCollection(material, false), nullptr, false);
    ymf::YmfDocBaseNode* entry = document.getRoot() ? document.getRoot()->findByPath(path) : nullptr;
    if (entry == nullptr)
        return L"<missing>";
    std::wstring text;
    ymf::docValueToWString(entry->getValue(name), text);
    return text;
}

// Follows one complete header through the file. "MeasDate" shows up three times: as the material's
// time stamp and as the suffix of both the device spec and the processing information, which
// therefore share the name "ZYP_0.1_2020-01-31". The unit "cm" becomes 10 in "3DUnitMM", and the
// same factor enters the pixel size.
TEST(XmlHeaderImport, WritesTheMeasurementIntoTheFile)
{
    ymf::node_testing::TemporaryYmfFile file;
    Header header{entry("MeasDate", "2020-01-31") + entry("Name", "Blue/paint") + entry("3DUnit", "cm") +
                      entry("Handedness", "Right") + entry("Owner", "Ann"),
                  kCamera + R"(<rect total="1000"/><target3dpos>
                      <point>0 0 0</point><point>10 0 0</point><point>10 5 0</point><point>0 5 0</point></target3dpos>)"};
    const Import import = runImport(file.file(), header.text());
    ASSERT_TRUE(import.ok) << import.log;
    EXPECT_EQ(import.location, "$(MATERIAL)/com.vemko.ProcessingInfos/ZYP_0.1_2020-01-31");
    // 10 header units of 10 mm over 1000 pixels, 5 units over 1000.
    EXPECT_FLOAT_EQ(import.pixelSize[0], 0.1f);
    EXPECT_FLOAT_EQ(import.pixelSize[1], 0.05f);

    file.reopen(true, false);
    // No material name was passed in, so the node is named after the meta entry "Name". It must be
    // looked up in escaped form, because a '/' would otherwise separate two parts of a path.
    ymf::YmfMaterialNode* material = file.file().getMaterials(false)->get(ymf::escapeNodeName(L"Blue/paint"));
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(metaDataValue(material, "com.vemko/MaterialIdentification", L"TimeStamp"), L"2020-01-31");
    EXPECT_EQ(metaDataValue(material, "com.vemko/MaterialIdentification", L"MaterialOwner"), L"Ann");

    auto* device = dynamic_cast<ymf::YmfZypDeviceSpecNode*>(file.file().getDeviceSpecs(false)->get("ZYP_0.1_2020-01-31"));
    ASSERT_NE(device, nullptr);
    EXPECT_THAT(floats(device, "3DUnitMM"), ElementsAre(10.0f));
    EXPECT_THAT(floats(device, "FocalLength"), ElementsAre(9.0f));
    ymf::YmfCameraNode* camera = device->getCameras(false)->at(0);
    ASSERT_NE(camera, nullptr);
    ymf::YmfBaseNode* projections = camera->getChild("com.vemko.PerspProjections");
    ASSERT_NE(projections, nullptr);
    // Projections are numbered in the order of the zoom elements, not named by zoom: 7, 9 and 11
    // become "0", "1" and "2". Hence "2" is expected to hold focal length 11.
    EXPECT_EQ(projections->childNames(), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_THAT(floats(projections->getChild("2"), "FocalLength"), ElementsAre(11.0f));
    // Without "lights" the camera's LED is placed from the projection of the
    // device's zoom, "1".
    utils::CameraPose pose;
    utils::readCameraPose(pose, projections->getChild("1"));
    // The expected position is computed from the stored projection and not written down as
    // numbers, so the check is about which zoom level was chosen and not about the placing
    // formula.
    const std::array<float, 3> expected = utils::ledPositionFromCamera(pose);
    ymf::YmfLEDNode* led = device->getLEDs(false)->at(0);
    ASSERT_NE(led, nullptr);
    EXPECT_THAT(floats(led, "Position"), ElementsAre(expected[0], expected[1], expected[2]));

    ymf::YmfProcessingInfoNode* info = material->getProcessingInfos(false)->get("ZYP_0.1_2020-01-31");
    ASSERT_NE(info, nullptr);
    // Preset to the opposite of the expected value, so a read that stores nothing cannot satisfy
    // the check.
    std::uint8_t rightHanded = 0;
    EXPECT_TRUE(info->readDataset("RightHanded", &rightHanded, 1, H5T_NATIVE_UINT8));
    EXPECT_EQ(rightHanded, 1);
    std::string link;
    EXPECT_TRUE(info->readLink("DeviceSpec", link, false));
    EXPECT_EQ(link, "$(DEVICESPECS)/ZYP_0.1_2020-01-31");
    ymf::YmfBaseNode* roi = info->getChild("com.vemko.Roi");
    ASSERT_NE(roi, nullptr);
    std::uint32_t total = 0;
    EXPECT_TRUE(roi->readDataset("TotalVertical", &total, 1, H5T_NATIVE_UINT32));
    EXPECT_EQ(total, 1000u);
}

// Imports a bare "measurement" element, with no meta part and an empty body. Without a date the
// node names carry no suffix, and the material becomes "UnnamedMaterial". The fallback pixel size
// only causes a warning, so the import still succeeds.
TEST(XmlHeaderImport, HeaderWithoutHintsTakesDefaults)
{
    ymf::node_testing::TemporaryYmfFile file;
    const Import import = runImport(file.file(), Header{}.text());
    ASSERT_TRUE(import.ok) << import.log;
    EXPECT_EQ(import.location, "$(MATERIAL)/com.vemko.ProcessingInfos/ZYP_0.1");
    // 0.1025390625 is 105/1024, which a float holds exactly, so plain equality is enough here.
    EXPECT_EQ(import.pixelSize[0], 0.1025390625f);
    EXPECT_EQ(import.pixelSize[1], 0.1025390625f);
    EXPECT_THAT(import.log, HasSubstr("warning|Resolution could not be inferred from XML - use default values"));

    file.reopen(true, false);
    ymf::YmfMaterialNode* material = file.file().getMaterial("UnnamedMaterial");
    ASSERT_NE(material, nullptr);
    ymf::YmfProcessingInfoNode* info = material->getProcessingInfos(false)->get("ZYP_0.1");
    ASSERT_NE(info, nullptr);
    // Unspecified handedness means that the dataset is absent, not that it is stored as 0;
    // ProcessingInfoIsSharedOnlyWhenItsLinksAndHandednessAgree relies on the same rule.
    EXPECT_FALSE(info->hasDataset("RightHanded"));
    // The complete list of children is compared, so a container created for a part the header
    // lacks would fail the test. The turntable is expected even so, with its default axis.
    EXPECT_EQ(info->childNames(), std::vector<std::string>{"com.vemko.TurnTable"});
    EXPECT_THAT(floats(info->getChild("com.vemko.TurnTable"), "RotAxis"), ElementsAre(0.0f, 0.0f, -1.0f));
    ymf::YmfBaseNode* device = file.file().getDeviceSpecs(false)->get("ZYP_0.1");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->childNames(), (std::vector<std::string>{"com.vemko.Cameras", "com.vemko.Lamps"}));
}

// Importing the same header twice must not pile up nodes. The header carries a camera and a
// turntable pose, so sharing has to work for filled nodes too, and the lists of names show that no
// second node with another suffix was added beside the first.
TEST(XmlHeaderImport, SecondImportSharesDeviceSpecAndProcessingInfo)
{
    ymf::node_testing::TemporaryYmfFile file;
    const Header header{entry("MeasDate", "2020-01-31"), kCamera + R"(<turntable><transformations>
        <pose angle="30"><rotation x="1"/><translation x="2"/></pose></transformations></turntable>)"};
    const Import first = runImport(file.file(), header.text(), "M");
    const Import second = runImport(file.file(), header.text(), "M");
    ASSERT_TRUE(first.ok) << first.log;
    ASSERT_TRUE(second.ok) << second.log;
    EXPECT_EQ(second.location, first.location);

    file.reopen(true, false);
    EXPECT_EQ(file.file().getDeviceSpecs(false)->childNames(), std::vector<std::string>{"ZYP_0.1_2020-01-31"});
    EXPECT_EQ(file.file().getMaterial("M")->getProcessingInfos(false)->childNames(),
              std::vector<std::string>{"ZYP_0.1_2020-01-31"});
}

// The two headers differ in the "Handedness" entry alone and would both ask for the node name
// "ZYP_0.1_2020-01-31". Sharing the node would force right-handedness onto the data of the first
// import, so the second one has to get a location of its own.
TEST(XmlHeaderImport, ProcessingInfoIsSharedOnlyWhenItsLinksAndHandednessAgree)
{
    ymf::node_testing::TemporaryYmfFile file;
    const Header left{entry("MeasDate", "2020-01-31"), kCamera};
    const Header right{entry("MeasDate", "2020-01-31") + entry("Handedness", "Right"), kCamera};
    const Import first = runImport(file.file(), left.text(), "M");
    ASSERT_TRUE(first.ok) << first.log;
    const Import second = runImport(file.file(), right.text(), "M");
    ASSERT_TRUE(second.ok) << second.log;
    EXPECT_NE(second.location, first.location);

    file.reopen(true, false);
    ymf::YmfProcessingInfoNode* earlier
        = file.file().getMaterial("M")->getProcessingInfos(false)->get("ZYP_0.1_2020-01-31");
    ASSERT_NE(earlier, nullptr);
    // The first header gave no handedness, so this dataset could only come from the second import
    // writing into the earlier node.
    EXPECT_FALSE(earlier->hasDataset("RightHanded")) << "the first import's node was rewritten";
}

// Spectra already stored for a material have to match those of a later header. Identical ones are
// accepted, while differing ones end the import; the owner "Bob", written before that point, stays
// although the import returns false.
TEST(XmlHeaderImport, DifferingExampleSpectraEndTheImportAfterTheMetaData)
{
    ymf::node_testing::TemporaryYmfFile file;
    // `values` is pasted between the spectrum tags as it stands, so a string may close the element
    // and open another one. "0.5 0.75</spectrum><spectrum>1 1" thus yields two spectra.
    const auto withSpectra = [](const std::string& owner, const std::string& values) {
        return Header{entry("Owner", owner),
                      "<spectra><wavelengths>400 500</wavelengths><spectrum>" + values + "</spectrum></spectra>"}
            .text();
    };
    ASSERT_TRUE(runImport(file.file(), withSpectra("Ann", "0.5 0.75"), "M").ok);
    EXPECT_TRUE(runImport(file.file(), withSpectra("Ann", "0.5 0.75"), "M").ok);
    // The first variant changes a value (0.8 for 0.75). The second keeps the stored spectrum and
    // adds another, so comparing only the first spectrum would miss it.
    for (const char* other : {"0.5 0.8", "0.5 0.75</spectrum><spectrum>1 1"}) {
        const Import import = runImport(file.file(), withSpectra("Bob", other), "M");
        EXPECT_FALSE(import.ok);
        EXPECT_THAT(import.log, HasSubstr("error|xml import aborted: material example spectra do not match"));
    }
    file.reopen(true, false);
    ymf::YmfMaterialNode* material = file.file().getMaterial("M");
    EXPECT_EQ(metaDataValue(material, "com.vemko/MaterialIdentification", L"MaterialOwner"), L"Bob");
    // Still the values of the very first import: a mismatch must not overwrite the stored spectra.
    EXPECT_THAT(floats(ymf::findExampleReflectanceSpectra(material), "Data"), ElementsAre(0.5f, 0.75f));
}

// The map is keyed by the number of primaries, here 31 for "spectral" and 3 for "sRGB,E". When
// both entries name a space with three primaries they compete for one key: "spectral_colorspace"
// wins, and the clash is logged as information without failing the import. An unknown name does
// fail it and leaves the map empty.
TEST(XmlHeaderImport, DefaultInputColorSpecsFollowTheMetaEntries)
{
    ymf::node_testing::TemporaryYmfFile file;
    const Import both = runImport(file.file(), Header{entry("spectral_colorspace", "spectral") +
                                                          entry("colorspace", "sRGB,E")}
                                                       .text());
    ASSERT_TRUE(both.ok) << both.log;
    ASSERT_EQ(both.specs.size(), 2u);
    EXPECT_EQ(both.specs.at(31)->getName(), "spectral");
    EXPECT_EQ(both.specs.at(3)->getName(), "sRGB,E");

    const Import clash = runImport(file.file(), Header{entry("spectral_colorspace", "sRGB,E") +
                                                           entry("colorspace", "XYZ,E")}
                                                        .text());
    ASSERT_TRUE(clash.ok) << clash.log;
    EXPECT_EQ(clash.specs.at(3)->getName(), "sRGB,E");
    EXPECT_THAT(clash.log, HasSubstr("info|Note: Both XML color spaces, spectral_colorspace='sRGB,E' and "
                                     "colorspace='XYZ,E', have the same number of primaries."));

    const Import unknown = runImport(file.file(), Header{entry("colorspace", "Nonsense")}.text());
    EXPECT_FALSE(unknown.ok);
    EXPECT_TRUE(unknown.specs.empty());
    EXPECT_THAT(unknown.log, HasSubstr("error|unsupported color space \"Nonsense\""));
}

// Three response channels over four wavelengths are turned into a colour specification stored in
// the file. The header has no colour space entry, yet raw data of three channels is still given
// "sRGB,E".
TEST(XmlHeaderImport, SystemColorSpecIsWrittenAndLinked)
{
    ymf::node_testing::TemporaryYmfFile file;
    const Header header{{}, R"(<spectralresp><wavelengths>400 500 600 700</wavelengths>
        <response channel="0">0 0.2 0.6 1</response><response channel="1">0.2 1 0.6 0.1</response>
        <response channel="2">1 0.5 0.1 0</response></spectralresp>)"};
    const Import import = runImport(file.file(), header.text(), "M");
    ASSERT_TRUE(import.ok) << import.log;
    EXPECT_EQ(import.specs.at(3)->getName(), "sRGB,E");

    file.reopen(true, false);
    ymf::YmfProcessingInfoNode* info = file.file().getMaterial("M")->getProcessingInfos(false)->get("ZYP_0.1");
    ASSERT_NE(info, nullptr);
    std::string link;
    // Read with `true`, the link can be handed to getNodeAtPath as it is. The check of
    // "DeviceSpec" in WritesTheMeasurementIntoTheFile passes `false` and sees the text with its
    // "$(DEVICESPECS)" prefix.
    ASSERT_TRUE(info->readLink("SystemColorSpec", link, true));
    ymf::YmfBaseNode* spec = file.file().getNodeAtPath(link);
    ASSERT_NE(spec, nullptr) << link;
    EXPECT_EQ(spec->getName(), "system");
}

// Each body breaks one rule of its part: a camera needs a calibration, response channels must be
// numbered without a gap (0 and 2 lack 1), "whitequad" needs four points, a light needs a position
// and as many spectrum values as wavelengths (not 3 for 4), a point needs three coordinates, and a
// corner is split by a comma, not a semicolon.
TEST(XmlHeaderImport, MalformedPartsEndTheImportWithTheirError)
{
    const struct
    {
        std::string body;
        std::string error;
    } cases[] = {
        {R"(<cameras><camera id="3"/></cameras>)", "Camera 3: no 'calib3d' part"},
        {kCamera.substr(0, kCamera.size() - std::string("</camera></cameras>").size()) +
             R"(<responsecurves><iso iso="100"><channel c="0" num_pvs="2">1 2</channel>
                <channel c="2" num_pvs="2">3 4</channel></iso></responsecurves></camera></cameras>)",
         "invalid vector subscript"},
        {R"(<whitequad><point>1 2 3</point></whitequad>)",
         "Number of point elements in 'whitequad' not FOUR (4) in Xml-Header!"},
        {R"(<lights><light><spectrum><wavelengths>1 2</wavelengths><spectrum>1</spectrum></spectrum></light></lights>)",
         "Could not find <position> element in <light> element"},
        {R"(<lights><light><position>0 0 0</position><spectrum><wavelengths>1 2 3 4</wavelengths><spectrum>1 2 3</spectrum></spectrum></light></lights>)",
         "Inconsistency between wavelengths and spectrum in light part of XML"},
        {R"(<target3dpos><point>1 2</point><point/><point/><point/></target3dpos>)", "Broken Vec3 in XML"},
        {R"(<wbcorners><camera camera="1"><corner>12.5;7</corner><corner>1,2</corner><corner>1,2</corner>
             <corner>1,2</corner></camera></wbcorners>)",
         "Format of corner not understood: 12.5;7"},
    };
    for (const auto& c : cases) {
        // A new file for every case, so that nodes left behind by a failed import cannot influence
        // the next one.
        ymf::node_testing::TemporaryYmfFile file;
        const Import import = runImport(file.file(), Header{{}, c.body}.text(), "M");
        EXPECT_FALSE(import.ok) << c.body;
        EXPECT_THAT(import.log, HasSubstr("error|" + c.error)) << c.body;
    }
}

TEST(XmlHeaderImport, DeviceAndProcessingDetails)
{
    ymf::node_testing::TemporaryYmfFile file;
    // Cuts the two closing tags off kCamera so that further elements can be added inside the same
    // camera. This works only while kCamera ends in exactly these characters, with nothing after
    // them.
    const std::string cameras = kCamera.substr(0, kCamera.size() - std::string("</camera></cameras>").size()) +
                                R"(<roi left="10" top="20" width="640" height="480"/>
        <responsecurves><iso iso="100"><channel c="1" num_pvs="3">4 5 6 7</channel>
        <channel c="0" num_pvs="3">1 2 3</channel></iso></responsecurves></camera></cameras>)";
    // Packs the lenient cases into one header that must still import. The unit "x" is unknown,
    // names and values of settings and parameters vary in case, "handedness" is given twice, two
    // poses share the angle 10, the pose at 20 has no translation, and one corner lacks its second
    // number.
    const Header header{entry("3DUnit", "x"), cameras + R"(
        <projectors><projector id="5"><physical><setting name="ResolutionX" value="1280"/>
          <setting name="resolutiony" value="800"/></physical></projector></projectors>
        <pixelsize width="0.01" height="0.02"/>
        <target3dpos><point x="0"/><point x="0"/><point x="0"/><point x="0"/><param name="handedness" value="left"/>
          <param name="Handedness" value="RIGHT"/></target3dpos>
        <turntable><transformations><pose angle="10"><rotation x="1"/><translation x="1"/></pose>
          <pose angle="20"><rotation x="2"/></pose><pose angle="10"><rotation x="3"/><translation x="3"/></pose>
        </transformations></turntable>
        <wbcorners><camera camera="1" rotation="22.5"><corner>12.5,7</corner><corner>12.5,</corner>
          <corner>1,2</corner><corner>3,4</corner></camera></wbcorners>)"};
    const Import import = runImport(file.file(), header.text(), "M");
    ASSERT_TRUE(import.ok) << import.log;
    // "pixelsize" wins over the target points; no unit gives 1 mm.
    EXPECT_FLOAT_EQ(import.pixelSize[0], 0.01f);
    EXPECT_FLOAT_EQ(import.pixelSize[1], 0.02f);
    EXPECT_THAT(import.log, HasSubstr("error|Failed to read turntable pose '20' from XML: tag <translation> not found"));
    // A projector without calibration only earns a warning, whereas a camera without one ends the
    // import, as the first case of MalformedPartsEndTheImportWithTheirError shows.
    EXPECT_THAT(import.log, HasSubstr("warning|Projector 5: no 'calib3d' part"));

    file.reopen(true, false);
    ymf::YmfBaseNode* device = file.file().getDeviceSpecs(false)->get("ZYP_0.1");
    ASSERT_NE(device, nullptr);
    // An unknown unit is not recorded at all, although the pixel size was computed as if it were
    // one millimetre.
    EXPECT_FALSE(device->hasDataset("3DUnitMM"));
    ymf::YmfBaseNode* camera = device->nodeAtPath("com.vemko.Cameras/0");
    std::int32_t roi[4] = {};
    EXPECT_TRUE(camera->readIntData("Roi", roi, 4));
    EXPECT_THAT(roi, ElementsAre(10, 20, 640, 480));
    ymf::YmfBaseNode* curve = camera->nodeAtPath("com.vemko.ResponseCurves/0");
    ASSERT_NE(curve, nullptr);
    // Channels are stored by number, not in document order: channel 0 gives 1 2 3, then channel 1
    // gives 4 5 6. The fourth value of channel 1 is dropped because its "num_pvs" is 3.
    EXPECT_THAT(floats(curve, "Spectrum"), ElementsAre(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f));
    std::int32_t width = 0;
    EXPECT_TRUE(device->nodeAtPath("com.vemko.Projectors/0")->readIntData("SensorWidth", &width, 1));
    EXPECT_EQ(width, 1280);

    ymf::YmfProcessingInfoNode* info = file.file().getMaterial("M")->getProcessingInfos(false)->get("ZYP_0.1");
    std::uint8_t rightHanded = 0;
    EXPECT_TRUE(info->readDataset("com.vemko.TargetPos3DRightHanded", &rightHanded, 1, H5T_NATIVE_UINT8));
    // "left" comes first and "RIGHT" after it; the later parameter decides, whatever its case.
    EXPECT_EQ(rightHanded, 1);
    ymf::YmfBaseNode* transformations = info->nodeAtPath("com.vemko.TurnTable/Transformations");
    ASSERT_NE(transformations, nullptr);
    // Three poses leave one node. The pose at 20 is skipped with a logged error, and of the two at
    // angle 10 the later replaces the earlier, hence rotation 3 and not 1. The coordinates that
    // were not given read as 0.
    EXPECT_EQ(transformations->childNames(), std::vector<std::string>{"0"});
    EXPECT_THAT(floats(transformations->getChild("0"), "Rotation"), ElementsAre(3.0f, 0.0f, 0.0f));
    // Four corners, stored as x and y in turn. The second, "12.5,", has nothing after the comma
    // and gets 0 for y.
    EXPECT_THAT(floats(info->nodeAtPath("com.vemko.TargetPos2D/0"), "Corners"),
                ElementsAre(12.5f, 7.0f, 12.5f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f));
}

TEST(XmlHeaderImport, ColorMatrixSpaceNamesOneDatasetOfTheCamera)
{
    // The spaces of this header are paths: one to the file's root, one to
    // another node's data.
    std::ifstream in(std::filesystem::path(KELMIRO_FUZZ_CORPUS) / "XmlHeaderImport" / "colormatrix-space-paths");
    const std::string header{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Guards the test itself: a corpus file that could not be opened would give an empty string,
    // and the checks below would then say nothing about such paths.
    ASSERT_THAT(header, HasSubstr(R"(space="/victim/Data")"));
    ymf::node_testing::TemporaryYmfFile file;
    ymf::YmfBaseNode* victim = file.root().createChild("victim", ymf::YmfRegularNode::typeName(), false);
    // Known values at the place one of the spaces points to; they must read back unchanged after
    // the import.
    const float kept[2] = {7.0f, 8.0f};
    const hsize_t two[1] = {2};
    victim->writeDataset("Data", kept, H5T_NATIVE_FLOAT, sizeof(float), 1, two);

    const Import import = runImport(file.file(), header, "M");
    ASSERT_TRUE(import.ok) << import.log;
    file.reopen(true, false);
    EXPECT_FALSE(file.root().hasDataset("EscapedCameraMatrix"));
    EXPECT_THAT(floats(file.root().getChild("victim"), "Data"), ElementsAre(7.0f, 8.0f));
    // The camera's two matrices are kept, inside its own container.
    bool cameraMatricesFound = false;
    // Walks the whole tree, since the header comes from a file and the test assumes no name for
    // the device. A container counts only if its parent is a camera node, so matrices stored
    // elsewhere do not pass.
    for (ymf::YmfBaseNode* node = &file.root(); node != nullptr; node = node->nextInTree(false))
        if (node->getName() == "com.vemko.ColorMatrices" && node->getParent() != nullptr
            && dynamic_cast<ymf::YmfCameraNode*>(node->getParent()) != nullptr)
            cameraMatricesFound = cameraMatricesFound || node->numDatasets() == 2;
    EXPECT_TRUE(cameraMatricesFound);
}

struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};
// Wide streams take their decimal point from a facet of their own, so the narrow one alone would
// leave parsing of wide text uncovered.
struct WideCommaDecimal : std::numpunct<wchar_t>
{
    wchar_t do_decimal_point() const override { return L','; }
};

// Runs an import while the global C++ locale uses a decimal comma. A parser following that locale
// would not read "1.5" as 1.5. The import must also not get its result by switching locales and
// leaving them changed, so both the C and the C++ locale are compared afterwards.
TEST(XmlHeaderImport, NumbersDoNotDependOnTheProcessLocalesWhichStayUnchanged)
{
    // The locale takes ownership of the facets created with new and deletes them with its last
    // copy, so they need no cleanup here.
    const std::locale commaLocale(std::locale(std::locale::classic(), new CommaDecimal), new WideCommaDecimal);
    const std::locale previous = std::locale::global(commaLocale);
    // Puts the global C++ locale back on every way out of the test, including the early return of
    // a failed ASSERT.
    struct Restore
    {
        std::locale locale;
        ~Restore() { std::locale::global(locale); }
    } restore{previous};
    const char* changed = std::setlocale(LC_ALL, "C.UTF-8");
    // setlocale returns null when the system lacks "C.UTF-8", and the C locale then stays as it
    // was, so its current name is queried instead. The name is copied because a later setlocale
    // call may overwrite the returned buffer.
    const std::string cLocaleBefore = changed != nullptr ? changed : std::setlocale(LC_ALL, nullptr);

    ymf::node_testing::TemporaryYmfFile file;
    // This zoom element holds a flat list of numbers and not child elements as in kCamera. After
    // the word "cam" come nine values of the calibration matrix (first 1.5), four distortion
    // coefficients (first 0.25), the translation 0.5 1.5 2.5 and three more numbers. The values
    // checked below are exact in binary, so equality can be used.
    const Header header{{}, R"(<cameras><camera id="1"><calib3d><zoom zoom="9.5">
        0 0 0 0 0 0 0 0 0 0 0 0 cam 1.5 0 0 0 1 0 0 0 1 0.25 0 0 0 0.5 1.5 2.5 0 0 0</zoom></calib3d></camera></cameras>
        <pixelsize width="0.125" height="0.0625"/>)"};
    const Import import = runImport(file.file(), header.text(), "M");
    ASSERT_TRUE(import.ok) << import.log;
    EXPECT_EQ(import.pixelSize[0], 0.125f);
    EXPECT_EQ(import.pixelSize[1], 0.0625f);
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), cLocaleBefore);
    // A locale built from facets has no name, so it equals only itself and its copies; an
    // equivalent locale put together anew would fail this check.
    EXPECT_TRUE(std::locale() == commaLocale);

    ymf::YmfBaseNode* projection =
        file.file().getDeviceSpecs(false)->get("ZYP_0.1")->nodeAtPath("com.vemko.Cameras/0/com.vemko.PerspProjections/0");
    ASSERT_NE(projection, nullptr);
    EXPECT_THAT(floats(projection, "FocalLength"), ElementsAre(9.5f));
    EXPECT_THAT(floats(projection, "Translation"), ElementsAre(0.5f, 1.5f, 2.5f));
    EXPECT_EQ(floats(projection, "CalibrationMatrix")[0], 1.5f);
    EXPECT_EQ(floats(projection, "DistortCoeffs")[0], 0.25f);
    std::setlocale(LC_ALL, "C");
}

// Calls importXmlHeader directly because runImport needs a file to refer to. The two outputs that
// may be null are null here too, so the refusal has to work without them.
TEST(XmlHeaderImport, ClosedFileIsRefused)
{
    std::string location = "kept";
    testing::XmlLogLines log;
    EXPECT_FALSE(importXmlHeader(Header{}.text(), nullptr, "M", location, nullptr, true, nullptr, false));
    EXPECT_THAT(log.text(), HasSubstr("error|Ymf file not open - xml is not read."));
}

// The entry is found as "NAME", so case does not matter. Both kinds of slash have to vanish from
// the result. A meta part without a name and a header without a meta part both give an empty
// string.
TEST(XmlHeaderImport, MaterialNameFromTheMetaEntry)
{
    const std::string name = materialNameFromHeader(Header{entry("NAME", "a/b\\c")}.text());
    EXPECT_EQ(name, ymf::escapeNodeName(L"a/b\\c"));
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos);
    EXPECT_EQ(materialNameFromHeader(Header{entry("Owner", "x")}.text()), "");
    EXPECT_EQ(materialNameFromHeader(Header{}.text()), "");
}

// Headers that ask for far more than they contain must be refused with a message, not by running
// out of memory. In the second case "a" has 10 characters and each further entity repeats the one
// before ten times, so "h" would expand to 100,000,000 characters. The counts and the channel
// number of the other cases would size buffers if they were believed.
TEST(XmlHeaderImport, HostileHeadersFailWithAClearError)
{
    const struct
    {
        std::string header;
        std::string error;
    } cases[] = {
        {R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY x SYSTEM "file:///etc/passwd">]><measurement>&x;</measurement>)",
         "Error parsing XML"},
        {R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
           <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
           <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
           <!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">]>
           <measurement><meta><entry name="Name" value="&h;"/></meta></measurement>)",
         "Error parsing XML"},
        {Header{{}, kCamera.substr(0, kCamera.size() - std::string("</camera></cameras>").size()) +
                        R"(<responsecurves><iso><channel c="0" num_pvs="2000000000">1</channel>
                           </iso></responsecurves></camera></cameras>)"}
             .text(),
         "Response curve 'num_pvs' 2000000000 does not fit"},
        {Header{{}, kCamera.substr(0, kCamera.size() - std::string("</camera></cameras>").size()) +
                        R"(<responsecurves><iso><channel c="0" num_pvs="-5">1</channel>
                           </iso></responsecurves></camera></cameras>)"}
             .text(),
         "Response curve 'num_pvs' -5 does not fit"},
        {Header{{}, R"(<spectralresp><wavelengths>1</wavelengths><response channel="2000000000">1</response>
                       </spectralresp>)"}
             .text(),
         "Spectral response channel 2000000000"},
    };
    std::string deep;
    // Each round wraps the text once more, giving 1000 nested elements and 1001 levels with
    // "measurement".
    for (int i = 0; i < 1000; ++i)
        deep = "<a>" + deep + "</a>";
    const std::string nested = "<measurement>" + deep + "</measurement>";

    // Stays alive until the end of the test, so the loop and the nested header both run under it.
    // 64 << 20 is 67,108,864, less than the expanded entity text would need.
    legacy::testing::AllocationCap cap(std::size_t{64} << 20);
    for (const auto& c : cases) {
        ymf::node_testing::TemporaryYmfFile file;
        const Import import = runImport(file.file(), c.header, "M");
        EXPECT_FALSE(import.ok) << c.header.substr(0, 200);
        EXPECT_THAT(import.log, HasSubstr(c.error)) << c.header.substr(0, 200);
    }
    ymf::node_testing::TemporaryYmfFile file;
    const Import import = runImport(file.file(), nested, "M");
    EXPECT_FALSE(import.ok);
    // The expected text stops before the limit itself, so the check does not depend on its exact
    // value, only on 1001 levels being too many.
    EXPECT_THAT(import.log, HasSubstr("Error parsing XML: elements are nested deeper than"));
}

} // namespace
} // namespace KELMIRO::xml2ymf
