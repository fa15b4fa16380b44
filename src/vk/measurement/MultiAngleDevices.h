#pragma once

#include "vk/base/SmartEnum.h"
#include "vk/image/MatrixT.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vk::measurement {

class ImageGeometry;
class SpotGeometry;

// The maker's DVTx family of imaging multi-angle spectrophotometers.
struct DVTxInstrumentTypeBase
{
    enum value_type { QuikordXI, DVT20, DVT21, DVT22, DVT23, DVT24, DVT40, DVT41, DVT42, DVT44 };
    static const char* const names[10];
};

// The DV2C family: the customer instruments that report some geometries
// only trichromatically.
struct DV2CInstrumentTypeBase
{
    enum value_type { HGTColvane, HGTOrvanox };
    static const char* const names[2];
};

// Members of the families whose geometry lists this library knows take them
// from its device table; the others carry none.
class DVTxDeviceDescription : public MultiAngleDeviceDescription
{
public:
    using InstrumentType = vk::SmartEnum<DVTxInstrumentTypeBase>;

    DVTxDeviceDescription(InstrumentType type, std::wstring serialNumber);
    ~DVTxDeviceDescription() override;

    const InstrumentType& getInstrumentType() const noexcept { return type; }
    // The model name of the family member ("DVT44"); empty for the empty type.
    static std::wstring getModelName(const InstrumentType& type);

    // The spot geometry (spectral channels) or image geometry (flake image)
    // of that name; empty when the instrument has none.
    std::shared_ptr<const SpotGeometry> getSpectralGeometry(const std::wstring& name) const;
    std::shared_ptr<const ImageGeometry> getImageGeometry(const std::wstring& name) const;
    // The colour matrix of the flake camera's images: linear sRGB primaries
    // with equal-energy white to CIE XYZ.
    vk::MatrixT<float, 3, 3> getImageColorSpaceToXYZ() const;

private:
    InstrumentType type;
};

class DVT44DeviceDescription : public DVTxDeviceDescription
{
public:
    explicit DVT44DeviceDescription(std::wstring serialNumber = {});
    ~DVT44DeviceDescription() override;
};

class QuikordXIDeviceDescription : public DVTxDeviceDescription
{
public:
    explicit QuikordXIDeviceDescription(std::wstring serialNumber = {});
    ~QuikordXIDeviceDescription() override;
};

// The maker's DV2 family of handheld multi-angle spectrophotometers; the
// number is how many angles the member measures (type 25 is the Quikord GO).
class DV2DeviceDescription : public MultiAngleDeviceDescription
{
public:
    static constexpr int quikordGO = 25;

    DV2DeviceDescription(int instrumentType, std::wstring serialNumber, int angleCount = 5);
    ~DV2DeviceDescription() override;

    int getInstrumentType() const noexcept { return type; }
    // "Quikord GO 5" for (25, 5); "DV2-" and the type for members without a
    // name of their own.
    static std::wstring getModelName(int instrumentType, int angleCount);

private:
    int type;
};

class DV2CDeviceDescription : public MultiAngleDeviceDescription
{
public:
    using InstrumentType = vk::SmartEnum<DV2CInstrumentTypeBase>;

    DV2CDeviceDescription(InstrumentType type, std::wstring serialNumber);
    ~DV2CDeviceDescription() override;

    const InstrumentType& getInstrumentType() const noexcept { return type; }
    static std::wstring getModelName(const InstrumentType& type);

    // The spot geometry (spectral channels) or image geometry (flake image)
    // of that name; empty when the instrument has none.
    std::shared_ptr<const SpotGeometry> getSpectralGeometry(const std::wstring& name) const;
    std::shared_ptr<const ImageGeometry> getImageGeometry(const std::wstring& name) const;
    // The colour matrix of the flake camera's images: linear sRGB primaries
    // with equal-energy white to CIE XYZ.
    vk::MatrixT<float, 3, 3> getImageColorSpaceToXYZ() const;

private:
    InstrumentType type;
};

// Flake images of 400 × 320 pixels.
class HGTColvaneDeviceDescription : public DV2CDeviceDescription
{
public:
    explicit HGTColvaneDeviceDescription(std::wstring serialNumber = {});
    ~HGTColvaneDeviceDescription() override;
};

// The flake camera's resolution is configurable; the image geometries take
// the given pixel size.
class HGTOrvanoxDeviceDescription : public DV2CDeviceDescription
{
public:
    HGTOrvanoxDeviceDescription(std::wstring serialNumber, std::uint64_t imageWidth, std::uint64_t imageHeight);
    ~HGTOrvanoxDeviceDescription() override;

    std::uint64_t getImageWidth() const noexcept { return width; }
    std::uint64_t getImageHeight() const noexcept { return height; }

    // Image sizes the camera can be set to: each side 256 to 4096 pixels.
    static bool isValidOrvanoxResolution(std::uint64_t width, std::uint64_t height) noexcept;

private:
    std::uint64_t width;
    std::uint64_t height;
};

// A prototype instrument that, like the DV2C family, reports its r15
// geometries trichromatically.
class Vardeen2BetaDeviceDescription : public MultiAngleDeviceDescription
{
public:
    explicit Vardeen2BetaDeviceDescription(std::wstring serialNumber = {});
    ~Vardeen2BetaDeviceDescription() override;
};

} // namespace vk::measurement
