// Writes the generated seeds of the CxFFile fuzz corpus (beside copies of the
// public sample files of src/cxf/testdata/samples) with the writers of
// both versions: measurements of each instrument family the readers convert.
// Built only on request:
//   cmake --build build --target cxf_seed_generator && build/fuzz/cxf_seed_generator fuzz/corpus

#include "measurement/CxFAdaptors.h"
#include "vk/color/Spectrum.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/TransmittanceSample.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

namespace {

using namespace vk::measurement;

// Few wavelengths keep the seeds small.
vk::Spectrum spectrum(float first)
{
    // The two lists pair up by index, so they must stay the same length. A first value of 0.5
    // gives 0.5, 0.6, 0.7 and 0.8 at 400 to 700; a start above 0.7 would push the last value past
    // 1.
    const std::vector<float> wavelengths{400.0F, 500.0F, 600.0F, 700.0F};
    return vk::Spectrum(wavelengths, std::vector<float>{first, first + 0.1F, first + 0.2F, first + 0.3F});
}

std::shared_ptr<const Sample> reflectance(float first, std::shared_ptr<const SpotGeometry> geometry)
{
    return ReflectanceSample::fromReflectanceFactor(spectrum(first), std::move(geometry));
}

// Builds new objects on each call, so main gets a separate set for each version it writes.
std::vector<std::shared_ptr<Measurement>> measurements()
{
    // The number is half of what the label says, here 4.0 for "8" and further down 2.25 for "4.5
    // mm"; change both together. This one aperture is shared by the multi-angle and the sphere
    // samples.
    const auto aperture = std::make_shared<const geometry::DiscAperture>(4.0, L"8");
    auto multi = std::make_shared<Measurement>(
        Measurement::InstrumentPointer(std::make_shared<MultiAngleDeviceDescription>(L"Acme", L"MA-1", L"S-1")),
        L"Multi");
    // The two samples differ on purpose in what they leave out: this one has no third coordinate
    // but names an illumination, the next gives 90.0 and leaves the illumination to the default.
    multi->addSample(reflectance(0.2F, BidirectionalSpotGeometry::fromThetaAspecularCoordinates(
                                           {45.0, 15.0, std::nullopt}, aperture, L"45as15", StandardIllumination::M1)));
    multi->addSample(reflectance(
        0.3F, BidirectionalSpotGeometry::fromThetaAspecularCoordinates({45.0, -15.0, 90.0}, aperture, L"45as-15az90")));

    auto single = std::make_shared<Measurement>(
        Measurement::InstrumentPointer(std::make_shared<SingleAngleDeviceDescription>(L"Acme", L"SA-1", L"")),
        L"Single");
    single->addSample(reflectance(
        0.4F,
        AnnularSpotGeometry::fromAngles(45.0, 0.0, std::make_shared<const geometry::DiscAperture>(2.25, L"4.5 mm"))));

    auto sphere = std::make_shared<Measurement>(
        Measurement::InstrumentPointer(std::make_shared<SphereDeviceDescription>(L"Acme", L"SP-1", L"9")), L"Sphere");
    sphere->addSample(reflectance(0.5F, SphereDeviceDescription::createD8Spin(aperture)));
    // Built directly because the reflectance helper cannot make a transmittance sample. It shares
    // a measurement with a reflectance sample, so a writer that refuses either one loses both.
    sphere->addSample(std::shared_ptr<const Sample>(
        std::make_shared<TransmittanceSample>(spectrum(0.1F), SphereDeviceDescription::createT0(aperture))));
    return {multi, single, sphere};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: cxf_seed_generator <corpus folder>\n";
        return 2;
    }
    // The argument is the corpus root, not the target's own folder, which is appended here and
    // created if absent.
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "CxFFile";
    std::filesystem::create_directories(folder);
    for (const int version : {KELMIRO::cxf::CxF2, KELMIRO::cxf::CxF3}) {
        auto writer = KELMIRO::cxf::CxFWriteAdaptor::create(version);
        writer->setName(L"Seed");
        for (const auto& measurement : measurements()) {
            // A measurement is written whole or not at all: after the first refused sample the &&
            // stops asking the writer, and the measurement is left out without a message or a
            // changed exit code.
            bool writable = true;
            for (const auto& sample : *measurement)
                writable = writable && writer->canWriteSample(*sample);
            if (writable)
                writer->addMeasurement(*measurement);
        }
        // Fixed names make a repeated run write to the same two paths instead of adding seeds.
        const char* name = version == KELMIRO::cxf::CxF2 ? "written-cxf2.cxf" : "written-cxf3.cxf";
        writer->writeFile((folder / name).wstring());
    }
    return 0;
}
