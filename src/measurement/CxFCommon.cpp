/*
 * Converts between what the CxF bindings deliver and what the measurement library expects: result
 * codes become exceptions, model texts become device descriptions, and calendar fields become 100
 * ns ticks or the reverse. Both date directions go through a count of days since 1970, for which
 * daysFromCivilCxf and civilFromDaysCxf are each other's inverse. Reading a date validates the
 * fields first and then does its tick arithmetic with overflow checks, so a bad date throws;
 * writing one outside the supported years yields a default value instead.
 */
#include "measurement/CxFCommon.h"

#include "vk/measurement/Aperture.h"
#include "vk/measurement/DV6xDeviceDescription.h"
#include "vk/measurement/Kr4xDeviceDescription.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/UnsupportedMeasurement.h"
#include "vk/measurement/VistrelDeviceDescription.h"

#include <cmath>
#include <cstdint>
#include <regex>

namespace KELMIRO::cxf {
namespace {

// One named opening of a sphere instrument. Names tell entries apart, since two of them may have
// the same diameter, as XUSAV and USAV do.
struct SphereApertureCxf
{
    const wchar_t* name;
    double diameter;
};

// Each aperture yields three geometries, two d:8 ones and one for transmission, which share a
// single aperture object. Three apertures therefore give nine geometries.
std::shared_ptr<vk::measurement::DeviceDescription> sphereInstrumentCxf(const wchar_t* manufacturer,
                                                                      const std::wstring& model,
                                                                      const std::wstring& serialNumber,
                                                                      std::initializer_list<SphereApertureCxf> apertures)
{
    using vk::measurement::SphereDeviceDescription;
    auto sphere = std::make_shared<SphereDeviceDescription>(manufacturer, model, serialNumber);
    for (const SphereApertureCxf& entry : apertures) {
        // The aperture is built from a radius, so a listed diameter of 4.0 is passed as 2.0.
        const auto aperture = std::make_shared<const vk::measurement::geometry::DiscAperture>(entry.diameter / 2.0,
                                                                                              entry.name);
        sphere->emplaceGeometry(SphereDeviceDescription::createD8Spex(aperture));
        sphere->emplaceGeometry(SphereDeviceDescription::createD8Spin(aperture));
        sphere->emplaceGeometry(SphereDeviceDescription::createT0(aperture));
    }
    return sphere;
}

// A whole-text match, case-sensitive, as the instrument tables expect.
bool modelMatchesCxf(const std::wstring& model, const wchar_t* pattern)
{
    // regex_match has to consume the whole text, which is why the callers' patterns start and end
    // with .* to find a name inside a longer model text.
    return std::regex_match(model, std::wregex(pattern));
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivilCxf(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: year -1 gives era -1 and yearOfEra 399. Plain division
    // would give era 0 and a negative yearOfEra, which the unsigned cast would wrap.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // March becomes month 0 and January month 10, for which (153 * 10 + 2) / 5 gives the 306 days
    // from 1 March to 1 January.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and dayOfEra 135080, and
    // 584388 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDateCxf
{
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDateCxf civilFromDaysCxf(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The corrections take out leap days before dividing by 365. Day 1460, the first leap day of
    // an era, gives 1459 / 365 = 3; without them it would slip into year 4.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    // Turns March-based months back: 0 to 9 become March to December, 10 and 11 January and
    // February, whose year is raised by one below.
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYearCxf(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned daysInMonthCxf(std::int64_t year, int month)
{
    static constexpr unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be known to lie in 1 to 12, as it indexes the table directly.
    return month == 2 && isLeapYearCxf(year) ? 29 : days[month - 1];
}

[[noreturn]] void throwDateTimeErrorCxf(const char* what)
{
    throw std::runtime_error(std::string("invalid CxF date-time: ") + what);
}

std::int64_t checkedAddCxf(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // The builtin reports overflow instead of performing a signed addition whose overflow would be
    // undefined.
    if (__builtin_add_overflow(a, b, &sum))
        throwDateTimeErrorCxf("the time does not fit 64-bit ticks");
    return sum;
}

std::int64_t checkedMultiplyCxf(std::int64_t a, std::int64_t b)
{
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        throwDateTimeErrorCxf("the time does not fit 64-bit ticks");
    return product;
}

} // namespace

void checkCxFResult(int code)
{
    if (code != 0)
        throw std::runtime_error("CxF error: " + cxfrt::describeError(code));
}

void checkCxFWrite(int code, const std::string& detail)
{
    // A detail alone is no failure: with code 0 nothing is thrown. A failure without detail falls
    // through to the general description of the code.
    if (code != 0 && !detail.empty())
        throw std::runtime_error("CxF error: " + detail);
    checkCxFResult(code);
}

std::shared_ptr<vk::measurement::DeviceDescription> identifyInstrument(const std::wstring& model,
                                                                        const std::wstring& serialNumber,
                                                                        std::optional<std::size_t> sampleCount)
{
    using namespace vk::measurement;
    // Only without a usable model text does the sample count decide; an absent count equals none
    // of the numbers and gives an empty result.
    if (model.empty() || model == L"N/A") {
        if (sampleCount == 19u)
            return std::make_shared<DV61DeviceDescription>(serialNumber);
        if (sampleCount == 22u || sampleCount == 44u)
            return std::make_shared<DV61UnofficialGeometriesDeviceDescription>(serialNumber);
        return nullptr;
    }
    // The families are tried in this order and the first match wins, so a new pattern that
    // overlaps an earlier one has to be placed with care.
    if (const auto type = DV6xDeviceDescription::guessInstrumentType(model))
        return std::make_shared<DV6xDeviceDescription>(*type, serialNumber);
    if (modelMatchesCxf(model, L".*Kr4(x|[0-9]).*"))
        return std::make_shared<Kr4xDeviceDescription>(model, serialNumber);
    if (const auto type = VistrelDeviceDescription::guessInstrumentType(model))
        return std::make_shared<VistrelDeviceDescription>(*type, serialNumber);
    if (modelMatchesCxf(model, L".*Kr3x.*"))
        return sphereInstrumentCxf(L"Vemko", model, serialNumber, {{L"SAV", 4.0}, {L"MAV", 8.0}, {L"LAV", 14.0}});
    if (modelMatchesCxf(model, L".*SF600.*"))
        return sphereInstrumentCxf(L"Datacolor", model, serialNumber,
                                {{L"XUSAV", 2.5}, {L"USAV", 2.5}, {L"SAV", 5.0}, {L"MAV", 16.0}, {L"LAV", 26.0}});
    return nullptr;
}

vk::measurement::DateTime fromCxFDateTime(const cxfrt::DateTime& dateTime)
{
    if (dateTime.month < 1 || dateTime.month > 12)
        throwDateTimeErrorCxf("month outside 1 to 12");
    // Relies on the month check above, because daysInMonthCxf looks the month up in its table.
    if (dateTime.day < 1 || static_cast<unsigned>(dateTime.day) > daysInMonthCxf(dateTime.year, dateTime.month))
        throwDateTimeErrorCxf("day outside the month");
    if (dateTime.hour < 0 || dateTime.hour > 23 || dateTime.minute < 0 || dateTime.minute > 59)
        throwDateTimeErrorCxf("hour or minute outside the day");
    // The negated comparisons also reject NaN. Seconds from 60 to below 61 pass and run into the
    // next minute, so 23:59:60 becomes midnight of the following day.
    if (!(dateTime.seconds >= 0.0f) || !(dateTime.seconds < 61.0f))
        throwDateTimeErrorCxf("seconds outside 0 to 61");

    const float wholeSeconds = std::floor(dateTime.seconds);
    const std::int64_t days = daysFromCivilCxf(dateTime.year, static_cast<unsigned>(dateTime.month),
                                            static_cast<unsigned>(dateTime.day));
    std::int64_t seconds = checkedMultiplyCxf(days, 86400);
    seconds = checkedAddCxf(seconds, std::int64_t{dateTime.hour} * 3600 + std::int64_t{dateTime.minute} * 60
                                      + static_cast<std::int64_t>(wholeSeconds));
    std::int64_t ticks = checkedMultiplyCxf(seconds, 10'000'000);
    // The fraction is taken to nanoseconds and cut to whole ticks: 0.5 s gives 500000000 ns, or
    // 5000000 ticks.
    ticks = checkedAddCxf(ticks, static_cast<std::int64_t>((dateTime.seconds - wholeSeconds) * 1'000'000'000.0) / 100);
    // The offset is added to reach UTC, so a positive one makes the result later than the fields
    // read: 10:00 with offset 60 is 11:00 UTC.
    ticks = checkedAddCxf(ticks, checkedMultiplyCxf(dateTime.offsetMinutes, 600'000'000));
    return vk::measurement::DateTime(vk::measurement::DateTime::duration(ticks));
}

cxfrt::DateTime toCxFDateTime(vk::measurement::DateTime dateTime)
{
    const std::int64_t ticks = dateTime.time_since_epoch().count();
    // Floor division keeps the part below one second positive before 1970.
    std::int64_t seconds = ticks / 10'000'000;
    std::int64_t rest = ticks % 10'000'000;
    // For -5000000 ticks, division gives second 0 and rest -5000000; the borrow makes that second
    // -1 and rest 5000000, and the day step below then arrives at 1969-12-31 23:59:59.5.
    if (rest < 0) {
        --seconds;
        rest += 10'000'000;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        --days;
        secondOfDay += 86400;
    }
    const CivilDateCxf date = civilFromDaysCxf(days);
    if (date.year < 1 || date.year > 9999)
        return cxfrt::DateTime{};

    cxfrt::DateTime result;
    result.year = static_cast<int>(date.year);
    result.month = static_cast<int>(date.month);
    result.day = static_cast<int>(date.day);
    result.hour = static_cast<int>(secondOfDay / 3600);
    result.minute = static_cast<int>(secondOfDay / 60 % 60);
    result.seconds = static_cast<float>(static_cast<double>(secondOfDay % 60) + static_cast<double>(rest) / 1e7);
    result.offsetMinutes = 0;
    return result;
}

std::shared_ptr<const vk::measurement::geometry::DiscAperture> createDiscAperture(double radius)
{
    return std::make_shared<const vk::measurement::geometry::DiscAperture>(radius);
}

std::shared_ptr<vk::measurement::UnsupportedMeasurement> createUnsupportedMeasurement(std::wstring name,
                                                                                       std::exception_ptr reason)
{
    return std::make_shared<vk::measurement::UnsupportedMeasurement>(std::move(name), std::move(reason));
}

} // namespace KELMIRO::cxf
