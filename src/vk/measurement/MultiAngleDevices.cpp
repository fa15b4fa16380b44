/*
 * Describes multi-angle instruments by filling their descriptions with named geometries from fixed
 * tables of angle pairs. A constructor passes its device and image size to addTableGeometries,
 * which turns each pair into light and view directions and adds spots first, then images. The
 * lookups by name later search that list for the wanted kind. Names outside the list can go
 * through multiAngleGeometryByName, which parses the angles and may extend the description with a
 * new spot geometry.
 */
#include "vk/measurement/MultiAngleDevices.h"

#include "vk/color/ColorSpace.h"
#include "vk/color/ConversionToXYZ.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/detail/DeviceGeometryTable.h"

#include <array>
#include <cwctype>
#include <span>
#include <string_view>

namespace vk::measurement {

// Indexed by the enumerators of value_type, so the order must match the header: QuikordXI is 0 and
// DVT44 is 9. A new family member needs an entry at the same position in both.
const char* const DVTxInstrumentTypeBase::names[10]
    = {"QuikordXI", "DVT20", "DVT21", "DVT22", "DVT23", "DVT24", "DVT40", "DVT41", "DVT42", "DVT44"};
const char* const DV2CInstrumentTypeBase::names[2] = {"HGT Colvane", "HGT Orvanox"};

namespace {

// An angle pair of the multi-angle notation: illumination, aspecular.
struct Angles
{
    int illumination;
    int aspecular;
};

// The spans do not own their angles; they point at the constexpr tables below, which live as long
// as the program. A scale of 0.0 goes with an empty image list, where it is not used for any
// geometry.
struct DeviceGeometries
{
    std::span<const Angles> spots;
    std::span<const Angles> images;
    double millimetresPerPixel;
};

// The geometry lists of the instruments this library describes. Names follow
// from the angles ("r45as-15"); every spot is measured spectrally, every image
// geometry delivers a flake image.
constexpr Angles fiveAngles[] = {{45, -15}, {45, 15}, {45, 25}, {45, 45}, {45, 75}};
constexpr Angles dvtSpots[] = {{15, -15}, {15, 15}, {15, 45}, {15, 80},  {45, -15}, {45, 15},
                               {45, 25},  {45, 45}, {45, 75}, {45, 110}, {75, -15}, {75, 15}};
// Each of these pairs also occurs among the spots, so the same name stands for two geometries of
// different kind.
constexpr Angles dvtImages[] = {{15, -15}, {15, 15}, {15, 45}, {45, -15}, {45, 15}, {75, -15}};
// Unlike the DVT list this one has a 15/-5 pair and no illumination at 75 degrees.
constexpr Angles hgtSpots[]
    = {{15, -15}, {15, -5}, {15, 15}, {15, 45}, {15, 80}, {45, -15}, {45, 15}, {45, 25}, {45, 45}, {45, 75}, {45, 110}};
constexpr Angles hgtImages[] = {{15, -15}, {15, 15}, {15, 45}, {45, -15}, {45, 15}, {45, 45}};

using Device = detail::TableDevice;

DeviceGeometries geometriesOf(Device device)
{
    switch (device) {
    case Device::DVT44:
        return {dvtSpots, dvtImages, 0.025};
    case Device::QuikordXI:
        return {dvtSpots, {}, 0.0};
    case Device::QuikordGO:
        return {fiveAngles, {}, 0.0};
    case Device::HGTColvane:
    case Device::HGTOrvanox:
        return {hgtSpots, hgtImages, 0.025};
    case Device::Vardeen2Beta:
        return {hgtSpots, {}, 0.0};
    }
    // Reached for a device without a case above. The empty lists make addTableGeometries add
    // nothing.
    return {};
}

// The sign comes from to_wstring: {45, -15} gives "r45as-15" and {45, 15} gives "r45as15". Lookups
// compare this text exactly, so changing the format breaks names that callers hold.
std::wstring geometryName(const Angles& angles)
{
    return L"r" + std::to_wstring(angles.illumination) + L"as" + std::to_wstring(angles.aspecular);
}

DirectionPair directionsOf(const Angles& angles)
{
    ThetaAspecularCoordinates coordinates;
    coordinates.illuminationAngle = angles.illumination;
    coordinates.aspecular = angles.aspecular;
    return BidirectionalGeometry::thetaAspecularToCartesian(coordinates);
}

// The first geometry of that name and kind: spots and images of one angle
// pair share their name.
template <class Kind>
std::shared_ptr<const Kind> findGeometry(const FixedGeometryDeviceDescription& device, const std::wstring& name)
{
    // A match by name of the wrong kind does not end the search. On a DVT44 "r15as-15" first meets
    // the spot, and a search for an image geometry goes on to the image added after it.
    for (const auto& geometry : device.getGeometries())
        if (geometry->getName() == name)
            if (auto found = std::dynamic_pointer_cast<const Kind>(geometry))
                return found;
    return nullptr;
}

// The matrix is computed on the first call and kept; callers get a copy. Initialisation of a
// static local is thread-safe in C++.
vk::MatrixT<float, 3, 3> flakeCameraToXYZ()
{
    const vk::ColorSpace& space = vk::ColorSpace::sRGB_EqualEnergy;
    static const vk::MatrixT<float, 3, 3> matrix = vk::conversion_to_XYZ(space.primaries, space.whitePoint);
    return matrix;
}

} // namespace

void detail::addTableGeometries(FixedGeometryDeviceDescription& description, Device device, ImageSize imageSize)
{
    const DeviceGeometries table = geometriesOf(device);
    for (const Angles& angles : table.spots) {
        const DirectionPair d = directionsOf(angles);
        description.emplaceGeometry(
            BidirectionalSpotGeometry::fromCartesianCoordinates(d.light, d.view, nullptr, geometryName(angles)));
    }
    // The physical size follows from the pixels at a fixed scale: 480 × 360 pixels at 0.025 mm
    // give 12 × 9 mm. Devices without images pass an empty size, and the loop below then has
    // nothing to add.
    const Eigen::Vector2d sizeMM(imageSize.width * table.millimetresPerPixel,
                                 imageSize.height * table.millimetresPerPixel);
    for (const Angles& angles : table.images) {
        const DirectionPair d = directionsOf(angles);
        description.emplaceGeometry(BidirectionalImageGeometry::fromCartesianCoordinates(imageSize, sizeMM, d.light,
                                                                                         d.view, geometryName(angles)));
    }
}

// Finds the geometry for a name in three steps: the exact name, then the same directions under
// another spelling, then a new spot geometry. The last step changes the description, so later
// calls see the added geometry. Returns null for text that does not parse, for an azimuth and for
// directions below the sample.
std::shared_ptr<const Geometry> detail::multiAngleGeometryByName(FixedGeometryDeviceDescription& description,
                                                                 const std::wstring& name)
{
    // The qualified call takes the base class lookup even where a derived class overrides
    // getGeometry, so an override can call this function without endless recursion.
    if (auto known = description.FixedGeometryDeviceDescription::getGeometry(name))
        return known;
    // One leading r in either case is dropped and the rest lowered, so "R45AS15" is parsed as
    // "45as15". The original name stays untouched for the new geometry.
    std::wstring angles = !name.empty() && (name[0] == L'r' || name[0] == L'R') ? name.substr(1) : name;
    // An azimuth would leave the plane the instrument measures in.
    for (wchar_t& c : angles)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (angles.find(L"az") != std::wstring::npos)
        return nullptr;
    const auto d = BidirectionalGeometry::convertThetaAspecularStringToCartesian(angles);
    // The instruments' own r75as-15 views at grazing angle, hence the
    // tolerance.
    constexpr double belowSample = -1e-9;
    // For 75 degrees illumination, -15 aspecular puts the view at 90 degrees, with a height of
    // about 0 that passes. An aspecular of -20 would put it at 95 degrees, with a height near
    // -0.087, and is refused.
    if (!d || d->light.z() < belowSample || d->view.z() < belowSample)
        return nullptr;
    // Another spelling of known angles ("45.0as15" beside "r45as15") is the
    // same geometry; samples of both must meet in one.
    constexpr double sameDirection = 1e-9;
    for (const auto& geometry : description.getGeometries()) {
        // Image geometries share directions with spots but fail this cast, so they are passed
        // over.
        const auto* spot = dynamic_cast<const BidirectionalSpotGeometry*>(geometry.get());
        if (spot != nullptr && (spot->getLightDirection() - d->light).norm() < sameDirection
            && (spot->getViewDirection() - d->view).norm() < sameDirection)
            return geometry;
    }
    // Stored under the caller's own spelling and not the stripped, lowered text.
    return description.emplaceGeometry(
        BidirectionalSpotGeometry::fromCartesianCoordinates(d->light, d->view, nullptr, name));
}

// The base is initialised before the member, so getModelName reads type before it is moved from.
DVTxDeviceDescription::DVTxDeviceDescription(InstrumentType type, std::wstring serialNumber)
    : MultiAngleDeviceDescription(L"Vemko", getModelName(type), std::move(serialNumber))
    , type(std::move(type))
{
}

DVTxDeviceDescription::~DVTxDeviceDescription() = default;

std::wstring DVTxDeviceDescription::getModelName(const InstrumentType& type)
{
    return type.wstring();
}

std::shared_ptr<const SpotGeometry> DVTxDeviceDescription::getSpectralGeometry(const std::wstring& name) const
{
    return findGeometry<SpotGeometry>(*this, name);
}

std::shared_ptr<const ImageGeometry> DVTxDeviceDescription::getImageGeometry(const std::wstring& name) const
{
    return findGeometry<ImageGeometry>(*this, name);
}

vk::MatrixT<float, 3, 3> DVTxDeviceDescription::getImageColorSpaceToXYZ() const
{
    return flakeCameraToXYZ();
}

DVT44DeviceDescription::DVT44DeviceDescription(std::wstring serialNumber)
    : DVTxDeviceDescription(DVTxInstrumentTypeBase::DVT44, std::move(serialNumber))
{
    detail::addTableGeometries(*this, Device::DVT44, {480, 360});
}

DVT44DeviceDescription::~DVT44DeviceDescription() = default;

QuikordXIDeviceDescription::QuikordXIDeviceDescription(std::wstring serialNumber)
    : DVTxDeviceDescription(DVTxInstrumentTypeBase::QuikordXI, std::move(serialNumber))
{
    detail::addTableGeometries(*this, Device::QuikordXI, {});
}

QuikordXIDeviceDescription::~QuikordXIDeviceDescription() = default;

// A table exists for the five-angle Quikord GO. Other types and angle counts start without
// geometries; for them multiAngleGeometryByName can add spots one by one.
DV2DeviceDescription::DV2DeviceDescription(int instrumentType, std::wstring serialNumber, int angleCount)
    : MultiAngleDeviceDescription(L"Vemko", getModelName(instrumentType, angleCount), std::move(serialNumber))
    , type(instrumentType)
{
    if (instrumentType == quikordGO && angleCount == 5)
        detail::addTableGeometries(*this, Device::QuikordGO, {});
}

DV2DeviceDescription::~DV2DeviceDescription() = default;

// The angle count matters for type 25 alone: (25, 5) gives "Quikord GO 5", while (12, 5) and (12,
// 6) both give "DV2-12".
std::wstring DV2DeviceDescription::getModelName(int instrumentType, int angleCount)
{
    if (instrumentType == quikordGO)
        return L"Quikord GO " + std::to_wstring(angleCount);
    return L"DV2-" + std::to_wstring(instrumentType);
}

// The manufacturer is left empty here, unlike in the other families. As above, type is read for
// the model name before it is moved.
DV2CDeviceDescription::DV2CDeviceDescription(InstrumentType type, std::wstring serialNumber)
    : MultiAngleDeviceDescription(L"", getModelName(type), std::move(serialNumber))
    , type(std::move(type))
{
}

DV2CDeviceDescription::~DV2CDeviceDescription() = default;

std::wstring DV2CDeviceDescription::getModelName(const InstrumentType& type)
{
    return type.wstring();
}

std::shared_ptr<const SpotGeometry> DV2CDeviceDescription::getSpectralGeometry(const std::wstring& name) const
{
    return findGeometry<SpotGeometry>(*this, name);
}

std::shared_ptr<const ImageGeometry> DV2CDeviceDescription::getImageGeometry(const std::wstring& name) const
{
    return findGeometry<ImageGeometry>(*this, name);
}

vk::MatrixT<float, 3, 3> DV2CDeviceDescription::getImageColorSpaceToXYZ() const
{
    return flakeCameraToXYZ();
}

HGTColvaneDeviceDescription::HGTColvaneDeviceDescription(std::wstring serialNumber)
    : DV2CDeviceDescription(DV2CInstrumentTypeBase::HGTColvane, std::move(serialNumber))
{
    detail::addTableGeometries(*this, Device::HGTColvane, {400, 320});
}

HGTColvaneDeviceDescription::~HGTColvaneDeviceDescription() = default;

// The scale per pixel is fixed, so a larger resolution means a larger image area and not a finer
// one: 400 × 320 gives 10 × 8 mm, 800 × 640 gives 20 × 16 mm.
HGTOrvanoxDeviceDescription::HGTOrvanoxDeviceDescription(std::wstring serialNumber, std::uint64_t imageWidth,
                                                         std::uint64_t imageHeight)
    : DV2CDeviceDescription(DV2CInstrumentTypeBase::HGTOrvanox, std::move(serialNumber))
    , width(imageWidth)
    , height(imageHeight)
{
    detail::addTableGeometries(*this, Device::HGTOrvanox, {imageWidth, imageHeight});
}

HGTOrvanoxDeviceDescription::~HGTOrvanoxDeviceDescription() = default;

// Both bounds are inclusive and each side is tested by itself, with no rule on the ratio: 256 ×
// 4096 passes, 255 × 4096 does not.
bool HGTOrvanoxDeviceDescription::isValidOrvanoxResolution(std::uint64_t width, std::uint64_t height) noexcept
{
    constexpr std::uint64_t smallest = 256, largest = 4096;
    return width >= smallest && width <= largest && height >= smallest && height <= largest;
}

Vardeen2BetaDeviceDescription::Vardeen2BetaDeviceDescription(std::wstring serialNumber)
    : MultiAngleDeviceDescription(L"Vemko", L"Vardeen2 Beta", std::move(serialNumber))
{
    // Takes the same spot list as the HGT instruments but no image geometries, hence the empty
    // size.
    detail::addTableGeometries(*this, Device::Vardeen2Beta, {});
}

Vardeen2BetaDeviceDescription::~Vardeen2BetaDeviceDescription() = default;

} // namespace vk::measurement
