/*
 * Feeds small XML headers and camera texts to the readers and compares the calibrations, cameras
 * and lights they give with values worked out by hand. CameraXml parses the text and hands out the
 * elements for the reader calls, while messageOf turns a failure into text that the tables of
 * broken headers can compare. Several geometry checks share one pose, a quarter turn about z with
 * translation (1, 0, 0), whose centre is (0, 1, 0).
 */
#include "legacy/btfdecode/XmlCamerasAndLights.h"

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>

namespace KELMIRO::legacy::btfdecode {
namespace {

using Vec3 = vk::MatrixT<float, 3, 1>;

// "cameras" and "lights" of a header built from the given parts.
struct CameraXml
{
    // The parts are wrapped in one element because an XML document has exactly one root; child
    // then looks directly below it.
    explicit CameraXml(const std::string& inner) : doc(xmlParseString("<measurement>" + inner + "</measurement>")) {}
    const xercesc::DOMElement* child(const wchar_t* tag) const
    {
        return xmlGetChildElement(xmlGetRootElement(*doc), tag);
    }
    // Owns the nodes that child points into, so a CameraXml has to outlive the elements taken from
    // it.
    boost::shared_ptr<XmlDocWrapperClass> doc;
};

// Mixes the two ways of writing a vector, numbers as text and x, y, z attributes. The entry is for
// zoom 9, so a reader has to be asked for that zoom to find it.
const std::string kCalib9 = R"(<calib3d><zoom zoom="9"><intrinsic>2 0 1 0 2 1 0 0 1</intrinsic>
    <translation>1 0 0</translation><rotation x="0" y="0" z="1.5707963"/></zoom></calib3d>)";

// Catches std::runtime_error alone; an exception of another type passes through and fails the
// test. An action that does not throw gives "no error", which differs from the expected messages.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

TEST(XmlCameras, RotationVectorGivesRotationAndCentre)
{
    CameraCalibration calibration;
    calibration.setTranslation(Vec3(1, 0, 0));
    calibration.setRotation(Vec3(0, 0, std::numbers::pi_v<float> / 2));
    // The centre is minus the transposed rotation times the translation. The transpose turns (1,
    // 0, 0) into (0, -1, 0), so the centre is (0, 1, 0).
    const vk::MatrixT<float, 3, 3> expected = (vk::MatrixT<float, 3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1).finished();
    EXPECT_TRUE(calibration.rotationMatrix.isApprox(expected, 1e-6f));
    EXPECT_TRUE(calibration.center.isApprox(Vec3(0, 1, 0), 1e-6f)) << calibration.center.transpose();

    // A rotation vector is the axis times the angle, so its axis comes from dividing by the
    // length. A vector that is almost zero or holds NaN must give the exact identity.
    EXPECT_EQ(rotationFromVector(Vec3(1e-10f, 0, 0)), (vk::MatrixT<float, 3, 3>::Identity()));
    EXPECT_EQ(rotationFromVector(Vec3(NAN, 0, 0)), (vk::MatrixT<float, 3, 3>::Identity()));
}

TEST(XmlCameras, CameraTextFillsTheCalibrationAfterTwelveNumbersAndAWord)
{
    std::istringstream text("1 2 3 4 5 6 7 8 9 10 11 12 word  5 0 2 0 5 3 0 0 1  0.1 0.2 0.3 0.4  1 2 3  0 0 0");
    CameraCalibration calibration;
    // After the word come the intrinsic matrix row by row, four distortion values, the translation
    // and the rotation vector. Without rotation the centre is minus the translation, here (-1, -2,
    // -3).
    readCameraText(calibration, text);
    EXPECT_EQ(calibration.intrinsic(0, 2), 2);
    EXPECT_EQ(calibration.intrinsic(1, 2), 3);
    EXPECT_EQ(calibration.distortion[3], 0.4f);
    EXPECT_EQ(calibration.center, Vec3(-1, -2, -3));

    // Eleven numbers are one short of those that precede the word.
    std::istringstream shortText("1 2 3 4 5 6 7 8 9 10 11");
    EXPECT_EQ(messageOf([&] { readCameraText(calibration, shortText); }), "camera file invalid");
}

TEST(XmlCameras, ReadsCamerasWithTheirIdsSettingsAndRegions)
{
    CameraXml xml(R"(<cameras>
        <camera id="2"><roi/></camera>
        <camconfig id="2" theta="10" phi="20"><physical sensorwidth="1" sensorheight="2"/>)" + kCalib9 + R"(</camconfig>
        <camera camera="5" theta="1" phi="2"><physical sensorwidth="7"><setting name="SENSORWIDTH" value="4000"/>
            <setting name="Theta" value="30"/></physical><roi left="3"/>)" + kCalib9 + R"(</camera>
        <camera><physical/><roi width="0"/><calib3d><zoom zoom="4"/><zoom zoom="9">
            1 2 3 4 5 6 7 8 9 10 11 12 w 1 0 0 0 1 0 0 0 1  0 0 0 0  0 0 0  7 0 0</zoom></calib3d></camera>
        </cameras>)");
    std::map<int, CameraInfo> cameras;
    readXmlCameras(xml.child(L"cameras"), 9, cameras);
    // Four elements give three cameras, as id 2 occurs twice.
    ASSERT_EQ(cameras.size(), 3u);

    // The "camconfig" wins although the "camera" with the same id stands before it in the text.
    // That camera has a region but no "calib3d", so reading it would throw.
    const CameraInfo& two = cameras.at(2);
    EXPECT_EQ(two.theta, 10);
    EXPECT_EQ(two.phi, 20);
    EXPECT_EQ(two.sensorWidth, 1);
    EXPECT_EQ(two.sensorHeight, 2);
    EXPECT_FALSE(two.roi.has_value());
    EXPECT_EQ(two.calibration.intrinsic(0, 2), 1);
    EXPECT_TRUE(two.calibration.center.isApprox(Vec3(0, 1, 0), 1e-6f));

    // The setting children make the sensorwidth attribute of 7 irrelevant, and the value 4000
    // shows that SENSORWIDTH is matched without regard to case. No height is among the settings,
    // so it falls back to 2048.
    const CameraInfo& five = cameras.at(5);
    EXPECT_EQ(five.sensorWidth, 4000);
    EXPECT_EQ(five.sensorHeight, 2048);
    EXPECT_EQ(five.theta, 1) << "Theta without Phi leaves the attributes' angles";
    ASSERT_TRUE(five.roi.has_value());
    EXPECT_EQ(five.roi->left, 3);
    // Only left is given in the header, so width and height take their defaults.
    EXPECT_EQ(five.roi->width, 100u);
    EXPECT_EQ(five.roi->height, 100u);

    // Without an "id" or "camera" attribute the id is 0. The calibration is in text form, where 0
    // 0 0 is the translation and 7 0 0 the rotation vector. The empty zoom 4 in front of it is
    // passed over.
    const CameraInfo& zero = cameras.at(0);
    EXPECT_TRUE(zero.hasPhysical);
    EXPECT_EQ(zero.sensorWidth, 2048);
    EXPECT_EQ(zero.sensorHeight, 2048);
    // A region of width 0 counts as no region.
    EXPECT_FALSE(zero.roi.has_value());
    EXPECT_EQ(zero.calibration.translation, Vec3(0, 0, 0));
    EXPECT_EQ(zero.calibration.rotation, Vec3(7, 0, 0));
}

TEST(XmlCameras, MissingCalibrationsNameTheCameraAndZoom)
{
    // The third entry has the three child elements, so it takes the element form and fails at the
    // matrix with two numbers. The last one has none of them and is read as camera text.
    const struct
    {
        std::string xml;
        int zoom;
        std::string message;
    } cases[] = {
        {R"(<cameras><camera id="3"/></cameras>)", 9, "Camera 3: no 'calib3d' part"},
        {R"(<cameras><camera id="4"><calib3d><zoom zoom="4"/></calib3d></camera></cameras>)", 9,
         "Camera 4: 'calib3d' does not contain information for zoom 9"},
        {R"(<cameras><camera id="1"><calib3d><zoom zoom="9"><intrinsic>1 2</intrinsic><translation/>
            <rotation/></zoom></calib3d></camera></cameras>)", 9, "Broken 3x3 matrix in XML"},
        {R"(<cameras><camera id="1"><calib3d><zoom zoom="2">1 2</zoom></calib3d></camera></cameras>)", 2,
         "camera file invalid"},
    };
    for (const auto& c : cases) {
        CameraXml xml(c.xml);
        std::map<int, CameraInfo> cameras;
        // The action runs inside messageOf, while xml still holds the parsed nodes.
        EXPECT_EQ(messageOf([&] { readXmlCameras(xml.child(L"cameras"), c.zoom, cameras); }), c.message);
    }
}

TEST(XmlLights, PointAndLinearLightsWithSpectra)
{
    CameraXml xml(R"(<lights>
        <light id="1"><position>1 2 3</position><spectrum><wavelengths>400 500</wavelengths>
            <spectrum>0.5 0.7</spectrum></spectrum></light>
        <light light="1"><position x="4"/></light>
        <light light="2" id="6"><position>0 0 1</position></light>
        <linearlight id="3"><calib3d angleoffset="9"><slitlefttop>1 0 0</slitlefttop><slitx>0 1 0</slitx>
            <slity>0 0 1</slity><rotaxis>1 1 0</rotaxis><rotcenter>0 0 0</rotcenter>
            <angleoffset value="0.25"/></calib3d><spectrum><wavelengths>400</wavelengths>
            <spectrum>2</spectrum></spectrum></linearlight>
        <linearlight id="4" angleoffset="-1"><slitlefttop>1 0 0</slitlefttop><slitx>0 1 0</slitx>
            <slity>0 0 1</slity><rotaxis>1 1 0</rotaxis><rotcenter>0 0 5</rotcenter></linearlight>
        </lights>)");
    std::map<int, LightInfo> lights;
    std::map<int, LinearLightInfo> linearLights;
    readXmlLights(xml.child(L"lights"), lights, linearLights);
    // Three "light" elements leave two lights: id 1 comes twice, and the third is filed under its
    // id 6 and not under its light attribute 2.
    ASSERT_EQ(lights.size(), 2u);
    // The later element gives x="4" alone, and the missing components read as 0.
    EXPECT_EQ(lights.at(1).position, Vec3(4, 0, 0));
    EXPECT_EQ(lights.at(1).spectrumValues.size(), 0) << "the later light replaces the spectrum too";
    EXPECT_EQ(lights.at(6).position, Vec3(0, 0, 1));
    ASSERT_EQ(linearLights.size(), 2u);
    // The child value 0.25 beats the 9 in the attribute of "calib3d".
    EXPECT_EQ(linearLights.at(3).angleOffset, 0.25f);
    EXPECT_EQ(linearLights.at(3).spectrumValues.size(), 1);
    // Light 4 has no "calib3d", so its geometry and its angle offset are read from the
    // "linearlight" element itself.
    EXPECT_EQ(linearLights.at(4).angleOffset, -1.0f);
    EXPECT_EQ(linearLights.at(4).rotationCenter, Vec3(0, 0, 5));
}

TEST(XmlLights, IncompleteLightsAreRefused)
{
    // In the second entry two wavelengths meet one value. The third has one of the five required
    // slit elements.
    const struct
    {
        std::string xml;
        std::string message;
    } cases[] = {
        {R"(<lights><light id="1"/></lights>)", "Could not find <position> element in <light> element"},
        {R"(<lights><light id="1"><position>0 0 0</position><spectrum><wavelengths>1 2</wavelengths>
            <spectrum>1</spectrum></spectrum></light></lights>)",
         "Inconsistency between wavelengths and spectrum in light part of XML"},
        {R"(<lights><linearlight id="1"><slitlefttop>1 0 0</slitlefttop></linearlight></lights>)",
         "Could not find one of the elements <slitlefttop>,<slitx>,<slity>,<rotaxis>,<rotcenter> in <linearlight> "
         "element"},
    };
    for (const auto& c : cases) {
        CameraXml xml(c.xml);
        std::map<int, LightInfo> lights;
        std::map<int, LinearLightInfo> linearLights;
        EXPECT_EQ(messageOf([&] { readXmlLights(xml.child(L"lights"), lights, linearLights); }), c.message);
    }
}

TEST(XmlLights, CamerasWithoutLightsGetALampInTheirFrame)
{
    std::map<int, CameraInfo> cameras;
    cameras[1].calibration.setTranslation(Vec3(1, 0, 0));
    cameras[1].calibration.setRotation(Vec3(0, 0, std::numbers::pi_v<float> / 2));
    // Creates camera 3 with a default calibration, which has no rotation and its centre at the
    // origin.
    cameras[3];
    std::map<int, LightInfo> lights;
    // For camera 1 the transposed rotation turns the offset (-2.048, -3.415, 2.5) into (-3.415,
    // 2.048, 2.5). Adding the centre (0, 1, 0) gives (-3.415, 3.048, 2.5).
    deriveLightsFromCameras(cameras, lights);
    ASSERT_EQ(lights.size(), 2u);
    // C = (0, 1, 0); rows of R: (0, -1, 0), (1, 0, 0), (0, 0, 1).
    EXPECT_TRUE(lights.at(1).position.isApprox(Vec3(-3.415f, 1 + 2.048f, 2.5f), 1e-5f))
        << lights.at(1).position.transpose();
    // With the default pose the lamp sits at the bare offset and nothing is rounded, so an exact
    // comparison holds.
    EXPECT_EQ(lights.at(3).position, Vec3(-2.048f, -3.415f, 2.5f));
    // A derived light gets a position only; its spectrum stays empty.
    EXPECT_EQ(lights.at(3).spectrumWavelengths.size(), 0);
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
