/*
 * Tests how instruments are compared, how they keep and find geometries and apertures, how their
 * type is guessed from model text, and that a DV61 cannot be archived. The tests build their own
 * instruments and share no state. Where an object must be kept once, they compare shared pointers,
 * so an equal copy would fail.
 */
#include "vk/measurement/DeviceDescription.h"

#include "vk/image/testing/ArchiveBytes.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/DV6xDeviceDescription.h"
#include "vk/measurement/Kr4xDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/VistrelDeviceDescription.h"
#include "vk/serialization/Values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>

namespace {

using vk::measurement::AnnularSpotGeometry;
using vk::measurement::BidirectionalSpotGeometry;
using vk::measurement::DV61DeviceDescription;
using vk::measurement::DV61UnofficialGeometriesDeviceDescription;
using vk::measurement::DV6xDeviceDescription;
using vk::measurement::Kr4xDeviceDescription;
using vk::measurement::MultiAngleDeviceDescription;
using vk::measurement::SingleAngleDeviceDescription;
using vk::measurement::SphereDeviceDescription;
using vk::measurement::VistrelDeviceDescription;
using vk::measurement::geometry::DiscAperture;

// Varies one thing at a time against a DV61 with serial number 42: the class, the kind or the
// serial number. The unofficial variant also has another display name, which must not matter.
TEST(DeviceDescription, SameDeviceComparesTextsAndKindNotClass)
{
    const DV61DeviceDescription dv61(L"42");
    const struct
    {
        std::shared_ptr<const vk::measurement::DeviceDescription> other;
        bool same;
        // Names the row in the failure message, as the pointers and booleans alone would not tell
        // which case broke.
        const char* why;
    } cases[] = {
        {std::make_shared<MultiAngleDeviceDescription>(L"Vemko", L"DV61", L"42"), true, "read back as multi-angle"},
        {std::make_shared<DV61UnofficialGeometriesDeviceDescription>(L"42"), true, "derived multi-angle class"},
        {std::make_shared<SingleAngleDeviceDescription>(L"Vemko", L"DV61", L"42"), false, "single-angle"},
        {std::make_shared<SphereDeviceDescription>(L"Vemko", L"DV61", L"42"), false, "sphere"},
        {std::make_shared<DV61DeviceDescription>(L"43"), false, "serial number"},
        {std::make_shared<Kr4xDeviceDescription>(L"DV61", L"42"), true, "same texts, both multi-angle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dv61.isSameDevice(*c.other), c.same) << c.why;
        // Asked the other way round too, because the comparison must be symmetric even when one
        // class derives from the other.
        EXPECT_EQ(c.other->isSameDevice(dv61), c.same) << c.why;
    }
    EXPECT_EQ(dv61.getName(), L"Vemko DV61");
    // With one part empty, no blank may be left at the front of the name.
    EXPECT_EQ(SingleAngleDeviceDescription(L"", L"Model").getName(), L"Model");
    EXPECT_EQ(SingleAngleDeviceDescription(L"Maker", L"Model").getName(), L"Maker Model");
}

// Both geometries share one aperture object, so the angles alone decide whether they are equal.
TEST(DeviceDescription, EmplaceGeometryKeepsOneOfEqualGeometries)
{
    MultiAngleDeviceDescription device(L"maker", L"model", L"1");
    const auto aperture = std::make_shared<const DiscAperture>(2.0);
    const auto first = AnnularSpotGeometry::fromAngles(45.0, 0.0, aperture);
    EXPECT_EQ(device.emplaceGeometry(first), first);
    // A second object with equal values goes in and the first pointer must come out, which shows
    // that the new object was dropped.
    EXPECT_EQ(device.emplaceGeometry(AnnularSpotGeometry::fromAngles(45.0, 0.0, aperture)), first);
    const auto second = AnnularSpotGeometry::fromAngles(15.0, 0.0, aperture);
    EXPECT_EQ(device.emplaceGeometry(second), second);
    // Three successful calls leave two geometries, as the repeated 45 degree one was not added.
    ASSERT_EQ(device.getGeometries().size(), 2u);
    EXPECT_THROW(device.emplaceGeometry(nullptr), std::invalid_argument);

    // A plain description keeps nothing and hands the geometry back.
    vk::measurement::DeviceDescription plain(L"plain");
    EXPECT_EQ(plain.emplaceGeometry(first), first);
    EXPECT_EQ(plain.createDefaultAperture(L""), nullptr);
}

// The sphere gets its aperture only through the geometry it keeps: createDefaultAperture must find
// it by the aperture's name.
TEST(DeviceDescription, SphereDefaultsAndNamedApertures)
{
    SphereDeviceDescription sphere(L"Vemko", L"Kr3x", L"7");
    EXPECT_EQ(sphere.getSphereRadiusMM(), 75.0);
    EXPECT_EQ(sphere.getSphereOpeningRadiusMM(), 20.0);
    const auto mav = std::make_shared<const DiscAperture>(4.0, L"MAV");
    sphere.emplaceGeometry(SphereDeviceDescription::createD8Spin(mav));
    // The letter case differs on purpose: "mav" must find the aperture named "MAV".
    EXPECT_EQ(sphere.createDefaultAperture(L"mav"), mav);
    EXPECT_EQ(sphere.createDefaultAperture(L"LAV"), nullptr);
    // An empty name matches nothing, even though the sphere holds exactly one aperture.
    EXPECT_EQ(sphere.createDefaultAperture(L""), nullptr);
}

// Runs each text through both guessers, so a model of one family must also be refused by the
// other. Near misses such as "DV610" and "Vistrels" check that the name has to stand as a word of
// its own.
TEST(DeviceDescription, InstrumentTypesAreGuessedFromModelTexts)
{
    const struct
    {
        const wchar_t* model;
        std::optional<std::wstring> dv6x;
        std::optional<std::wstring> vistrel;
    } cases[] = {
        {L"DV61", L"DV61", std::nullopt},
        {L"dv-62 plus", L"DV62", std::nullopt},
        {L"Vemko DV 60", L"DV60", std::nullopt},
        {L"DV610", std::nullopt, std::nullopt},
        {L"XDV61", std::nullopt, std::nullopt},
        {L"Vistrel", std::nullopt, L"Vistrel"},
        {L"VEMKO vistrel pro", std::nullopt, L"Vistrel Pro"},
        {L"Vistrels", std::nullopt, std::nullopt},
        {L"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DV6xDeviceDescription::guessInstrumentType(c.model), c.dv6x) << c.model;
        EXPECT_EQ(VistrelDeviceDescription::guessInstrumentType(c.model), c.vistrel) << c.model;
    }
    // The guessed type serves directly as the model text, while the manufacturer is filled in by
    // the class.
    const DV6xDeviceDescription dv62(L"DV62", L"5");
    EXPECT_EQ(dv62.getModel(), L"DV62");
    EXPECT_EQ(dv62.getManufacturer(), L"Vemko");
    EXPECT_EQ(dv62.getSerialNumber(), L"5");
}

// The names give the light angle and the angle from the specular direction towards the light, so
// the signed view angle is their difference: "r45as110" gives 45 - 110 = -65, and "r75as-15" gives
// 75 + 15 = 90.
TEST(DeviceDescription, DV6xInstrumentsKnowMultiAngleGeometriesByName)
{
    struct Case
    {
        std::wstring name;
        double lightTheta; // degrees, light on the -x side
        // Some rows share a view angle but differ in the light, so all five remain distinct
        // geometries.
        double viewTheta;  // degrees, signed: positive on the specular (+x) side
    };
    const Case cases[] = {
        {L"r45as15", 45, 30},
        {L"r15as-15", 15, 30},
        {L"r45as110", 45, -65},
        {L"r75as-15", 75, 90}, // the DVT instruments' grazing view
        {L"R15AS80", 15, -65},
    };
    // Other spellings of known angles find the geometry already made.
    const std::pair<std::wstring, std::wstring> spellings[] = {
        {L"45as15", L"r45as15"}, {L"45.0as15", L"r45as15"}, {L"r45.0AS15.00", L"r45as15"}, {L"15as-15.0", L"r15as-15"}};
    // Includes an azimuth form, which these lookups refuse, and angles that put a direction below
    // the sample surface, such as 45 - 200 = -155.
    const std::wstring notMultiAngle[] = {L"", L"MAV", L"r45", L"as15", L"r45as", L"rr45as15", L"x45as15",
                                          L"r45as15x", L"r45as15az90", L"r45as200", L"r100as0"};
    const auto radians = [](double degrees) { return degrees * std::numbers::pi / 180.0; };
    const std::shared_ptr<vk::measurement::FixedGeometryDeviceDescription> instruments[] = {
        std::make_shared<DV61DeviceDescription>(L"CSVImported"),
        std::make_shared<DV61UnofficialGeometriesDeviceDescription>(),
        std::make_shared<DV6xDeviceDescription>(L"DV62"),
    };
    for (const auto& instrument : instruments) {
        // Copying wide characters one by one into a narrow string works here because the names are
        // plain ASCII.
        SCOPED_TRACE(std::string(instrument->getName().begin(), instrument->getName().end()));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
            const auto geometry = instrument->getGeometry(c.name);
            const auto* spot = dynamic_cast<const BidirectionalSpotGeometry*>(geometry.get());
            // Must stop the test at once, since the lines below dereference spot.
            ASSERT_NE(spot, nullptr);
            // The geometry carries the spelling of the first lookup, so "R15AS80" stays in
            // capitals.
            EXPECT_EQ(spot->getName(), c.name);
            const Eigen::Vector3d light(-std::sin(radians(c.lightTheta)), 0.0, std::cos(radians(c.lightTheta)));
            const Eigen::Vector3d view(std::sin(radians(c.viewTheta)), 0.0, std::cos(radians(c.viewTheta)));
            // A tolerance is needed because sine and cosine are rounded; the cosine of 90 degrees,
            // for instance, does not come out as exactly zero.
            EXPECT_LT((spot->getLightDirection() - light).norm(), 1e-9);
            EXPECT_LT((spot->getViewDirection() - view).norm(), 1e-9);
            // Kept once: the next lookup gives the same object.
            EXPECT_EQ(instrument->getGeometry(c.name), geometry);
        }
        EXPECT_EQ(instrument->getGeometries().size(), std::size(cases));
        for (const auto& [spelling, known] : spellings)
            EXPECT_EQ(instrument->getGeometry(spelling), instrument->getGeometry(known))
                << std::string(spelling.begin(), spelling.end());
        // The count is unchanged, so other spellings were resolved to known angles instead of
        // being added under new names.
        EXPECT_EQ(instrument->getGeometries().size(), std::size(cases));
        for (const std::wstring& name : notMultiAngle)
            EXPECT_EQ(instrument->getGeometry(name), nullptr) << std::string(name.begin(), name.end());
        // Refused names must leave no trace in the instrument either.
        EXPECT_EQ(instrument->getGeometries().size(), std::size(cases));
    }
    // Other multi-angle instruments know only the geometries they were given.
    MultiAngleDeviceDescription generic(L"Vemko", L"DV61");
    // Manufacturer and model match a DV61, which shows that the lookup by angles depends on the
    // class and not on the texts.
    EXPECT_EQ(generic.getGeometry(L"r45as15"), nullptr);
}

// The instrument is wrapped in a measurement, so the refusal has to come up through the writing of
// the object that holds it.
TEST(DeviceDescription, NewInstrumentClassesCannotBeSerialized)
{
    archive_test::ByteWriter writer;
    const auto measurement = std::make_shared<const vk::measurement::Measurement>(
        vk::measurement::Measurement::InstrumentPointer(std::make_shared<const DV61DeviceDescription>(L"1")), L"m");
    // A try block instead of EXPECT_THROW, because the message is checked as well as the exception
    // type.
    try {
        vk::serialization::write(writer.archiver, measurement);
        FAIL() << "a DV61 instrument was written";
    } catch (const vk::serialization::unknown_type& error) {
        EXPECT_NE(std::string(error.what()).find("cannot be serialized."), std::string::npos) << error.what();
    }
}

} // namespace
