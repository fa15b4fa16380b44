/*
 * Tests the helpers shared by the CxF code: picking a device description for an instrument,
 * converting date-times in both directions, casting a geometry to a shared pointer of another
 * type, and some small factories. Instrument and refusal tests run tables of cases and print the
 * case on failure, so a new rule usually needs just a new row. The helpers signal failure in two
 * ways that the tests keep apart: an unknown instrument and an unrelated geometry type give null,
 * while bad dates, binding errors and unshared geometries throw.
 */
#include "measurement/CxFCommon.h"

#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/DV6xDeviceDescription.h"
#include "vk/measurement/Kr4xDeviceDescription.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/UnsupportedMeasurement.h"
#include "vk/measurement/VistrelDeviceDescription.h"

#include <gtest/gtest.h>

#include <limits>
#include <typeinfo>

namespace {

using KELMIRO::cxf::fromCxFDateTime;
using KELMIRO::cxf::identifyInstrument;
using KELMIRO::cxf::toCxFDateTime;
using vk::measurement::DateTime;

// Runs the call and hands back the text of the std::exception it throws. The fixed text for a call
// that returns normally makes a missing exception show up as a plain string mismatch.
std::string thrownMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no exception";
}

TEST(IdentifyInstrument, FirstMatchingRuleDecides)
{
    using namespace vk::measurement;
    // A null type means that no device is expected. The rows with 19 show that the model text goes
    // before the count: an empty model gives DV61DeviceDescription, but the model "DV61" with the
    // same 19 gives DV6xDeviceDescription. Matching is case-sensitive and accepts more text around
    // the name, as "Vemko Kr4x" and "Kr45 plus" are found while "kr4x" is not.
    const struct
    {
        const wchar_t* model;
        std::optional<std::size_t> count;
        const std::type_info* type;
    } cases[] = {
        {L"N/A", std::nullopt, nullptr},
        {L"", 19, &typeid(DV61DeviceDescription)},
        {L"N/A", 22, &typeid(DV61UnofficialGeometriesDeviceDescription)},
        {L"", 44, &typeid(DV61UnofficialGeometriesDeviceDescription)},
        {L"", 20, nullptr},
        {L"DV61", 19, &typeid(DV6xDeviceDescription)},
        {L"Vemko Kr4x", std::nullopt, &typeid(Kr4xDeviceDescription)},
        {L"Kr45 plus", std::nullopt, &typeid(Kr4xDeviceDescription)},
        {L"kr4x", std::nullopt, nullptr},
        {L"Vistrel Pro", std::nullopt, &typeid(VistrelDeviceDescription)},
        {L"Kr3x", std::nullopt, &typeid(SphereDeviceDescription)},
        {L"kr3x", std::nullopt, nullptr},
        {L"SF600 PLUS", std::nullopt, &typeid(SphereDeviceDescription)},
        {L"Spectro 1", 3, nullptr},
    };
    for (const auto& c : cases) {
        const auto device = identifyInstrument(c.model, L"17", c.count);
        if (!c.type) {
            EXPECT_EQ(device, nullptr) << c.model;
            continue;
        }
        // Must stop the test on null, as the typeid of a dereferenced null pointer would throw.
        ASSERT_NE(device, nullptr) << c.model;
        // typeid compares the exact dynamic type, so a class derived from the expected one fails
        // here, which a dynamic_cast would let through.
        EXPECT_EQ(typeid(*device), *c.type) << c.model;
        EXPECT_EQ(device->getSerialNumber(), L"17") << c.model;
    }
}

TEST(IdentifyInstrument, SphereInstrumentsCarryTheirApertureTables)
{
    using vk::measurement::SphereDeviceDescription;
    using vk::measurement::SphereGeometry;
    const auto kr3x = std::dynamic_pointer_cast<SphereDeviceDescription>(identifyInstrument(L"Kr3x", L"", {}));
    ASSERT_NE(kr3x, nullptr);
    EXPECT_EQ(kr3x->getManufacturer(), L"Vemko");
    EXPECT_EQ(kr3x->getSphereRadiusMM(), 75.0);
    const auto& geometries = kr3x->getGeometries();
    ASSERT_EQ(geometries.size(), 9u);
    const wchar_t* names[] = {L"D8Spex", L"D8Spin", L"T0"};
    const std::pair<const wchar_t*, double> apertures[] = {{L"SAV", 4.0}, {L"MAV", 8.0}, {L"LAV", 14.0}};
    // The nine entries are three apertures with three geometries each, the aperture changing
    // slowest. Index 5 gives 5 % 3 = 2, "T0", and 5 / 3 = 1, "MAV" with diameter 8.0.
    for (std::size_t i = 0; i < geometries.size(); ++i) {
        EXPECT_EQ(geometries[i]->getName(), names[i % 3]) << i;
        EXPECT_EQ(geometries[i]->getAperture()->getName(), apertures[i / 3].first) << i;
        EXPECT_EQ(geometries[i]->getAperture()->getDiameter(), apertures[i / 3].second) << i;
        EXPECT_NE(dynamic_cast<const SphereGeometry*>(geometries[i].get()), nullptr) << i;
    }

    const auto sf600 = std::dynamic_pointer_cast<SphereDeviceDescription>(identifyInstrument(L"SF600 PLUS", L"", {}));
    ASSERT_NE(sf600, nullptr);
    EXPECT_EQ(sf600->getManufacturer(), L"Datacolor");
    EXPECT_EQ(sf600->getGeometries().size(), 15u);
}

TEST(CxFDateTime, QuarterSecondRoundTrips)
{
    // 2024-03-01T12:34:56.25Z
    const DateTime time(DateTime::duration(17'092'964'962'500'000));
    // Ticks are 100 ns. The value holds 19783 whole days, which reach 2024-03-01, and
    // 452'962'500'000 ticks more, which are 45296.25 s or 12:34:56.25. A quarter second is exact
    // in a float, so the round trip can be compared for equality.
    const cxfrt::DateTime written = toCxFDateTime(time);
    EXPECT_EQ(written, (cxfrt::DateTime{2024, 3, 1, 12, 34, 56.25f, 0}));
    EXPECT_EQ(fromCxFDateTime(written), time);

    // An offset counts minutes added to the fields.
    cxfrt::DateTime zoned = written;
    zoned.offsetMinutes = -120;
    EXPECT_EQ(fromCxFDateTime(zoned), time - std::chrono::hours(2));

    // Before 1970 the part below a second stays positive.
    EXPECT_EQ(toCxFDateTime(DateTime(DateTime::duration(-2'500'000))),
              (cxfrt::DateTime{1969, 12, 31, 23, 59, 59.75f, 0}));
    // The smallest tick count stands for no date: it gives a default-constructed value instead of
    // a calendar date.
    EXPECT_EQ(toCxFDateTime(DateTime(DateTime::duration(std::numeric_limits<std::int64_t>::min()))),
              cxfrt::DateTime{});
}

TEST(CxFDateTime, FieldsOutsideTheCalendarAreRefused)
{
    // Each row breaks a single rule and is otherwise a valid date, so a failure points at the
    // check named in its text.
    const struct
    {
        cxfrt::DateTime value;
        const char* why;
    } cases[] = {
        {{2024, 13, 1, 0, 0, 0.0f, 0}, "month 13"},
        {{2023, 2, 29, 0, 0, 0.0f, 0}, "29 February of a common year"},
        {{2024, 4, 31, 0, 0, 0.0f, 0}, "31 April"},
        {{2024, 1, 1, 24, 0, 0.0f, 0}, "hour 24"},
        {{2024, 1, 1, 0, 60, 0.0f, 0}, "minute 60"},
        {{2024, 1, 1, 0, 0, -1.0f, 0}, "negative seconds"},
        {{2024, 1, 1, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0}, "NaN seconds"},
        {{300'000, 1, 1, 0, 0, 0.0f, 0}, "beyond 64-bit ticks"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(fromCxFDateTime(c.value), std::runtime_error) << c.why;
    }
    // The counterpart to the refusals: 29 February is accepted in a leap year, together with the
    // last hour, minute and second of the day.
    EXPECT_NO_THROW(fromCxFDateTime({2024, 2, 29, 23, 59, 59.5f, 0}));
}

TEST(SharedGeometryCast, SharesTheOwnerOrRefusesAnUnsharedGeometry)
{
    using vk::measurement::AnnularGeometry;
    using vk::measurement::AnnularSpotGeometry;
    using vk::measurement::SphereGeometry;
    using vk::measurement::SpotGeometry;
    const std::shared_ptr<const vk::measurement::Geometry> owner = AnnularSpotGeometry::fromAngles(45.0, 0.0, nullptr);
    // The cast result shares the owner's control block, so both pointers report the same count; a
    // second, separate owner would report its own.
    const auto spot = KELMIRO::cxf::sharedGeometryCast<SpotGeometry>(*owner);
    EXPECT_EQ(spot.get(), owner.get());
    EXPECT_EQ(spot.use_count(), owner.use_count());
    EXPECT_NE(KELMIRO::cxf::sharedGeometryCast<AnnularGeometry>(*owner), nullptr);
    EXPECT_EQ(KELMIRO::cxf::sharedGeometryCast<SphereGeometry>(*owner), nullptr);

    // An object on the stack has no shared owner to join, so the cast has to throw, and it names
    // the geometry in the message.
    const AnnularSpotGeometry local(45.0, 0.0, nullptr, L"Ring 45", {});
    EXPECT_EQ(thrownMessage([&] { KELMIRO::cxf::sharedGeometryCast<SpotGeometry>(local); }),
              "trying to cast non-shared geometry Ring 45");
}

TEST(CxFCommon, BindingErrorsAndSmallFactories)
{
    EXPECT_NO_THROW(KELMIRO::cxf::checkCxFResult(0));
    EXPECT_EQ(thrownMessage([] { KELMIRO::cxf::checkCxFResult(cxfrt::NotWellFormed); }),
              "CxF error: " + cxfrt::describeError(cxfrt::NotWellFormed));

    const auto aperture = KELMIRO::cxf::createDiscAperture(4.0);
    // The argument is a radius, unlike the 4.0 of the "SAV" row above, which is a diameter.
    EXPECT_EQ(aperture->getRadius(), 4.0);
    EXPECT_TRUE(aperture->getName().empty());

    // The message is the what() text of the exception carried by the pointer.
    const auto unsupported = KELMIRO::cxf::createUnsupportedMeasurement(
        L"m", std::make_exception_ptr(std::runtime_error("Unsupported spectrum type")));
    EXPECT_EQ(unsupported->getName(), L"m");
    EXPECT_EQ(unsupported->getMessage(), "Unsupported spectrum type");
}

} // namespace
