/*
 * Builds the scanner's own color specification from its camera responses and its light.
 * makeSystemColorSpec reads both from the header and replaces whichever is empty by an average
 * over the cameras or LEDs below the device node, which must therefore be written beforehand. The
 * two are combined into a canonical projection, and without a usable one the result is an empty
 * pointer. The color matrices are 3 by 3, so they contribute a direct transform only when the
 * response has three channels.
 */
#include "legacy/xml2ymf/SystemColorSpec.h"

#include "legacy/xml2ymf/XmlHeaderReaders.h"
#include "metadata/xml/XmlLogger.h"
#include "metadata/xml/XmlUtilities.h"
#include "utils/XmlFloatList.h"
#include "vk/color/MatrixColorTransform.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpecStorage.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfScannerNodes.h"
#include "ymf/resource/StoredSpectra.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>

#include <stdexcept>

namespace KELMIRO::xml2ymf {

namespace {

using base::logging::ESeverity;

// The first camera with a response fixes the channel count and the wavelengths; later ones are
// resampled onto these and added. Cameras with no response or another channel count are skipped
// and do not enter the divisor. With 1 1 1 at 400, 500 and 600 nm first and then 3 and 5 at 400
// and 600 nm, the second becomes 3 4 5 and the mean is 2 2.5 3. The result is empty when no camera
// has a response.
vk::SpectrumArray averageCameraResponse(ymf::YmfBaseNode* deviceSpec)
{
    vk::SpectrumArray sum;
    ymf::YmfCameraEnumerationNode* cameras = ymf::findCameras(deviceSpec);
    if (cameras == nullptr)
        return sum;
    int counted = 0;
    const std::uint64_t count = cameras->numChildren();
    for (std::uint64_t i = 0; i < count; ++i) {
        const vk::SpectrumArray response =
            ymf::resource::readSpectrumArray(ymf::findSpectralResponse(cameras->getChild(ymf::indexToString(i))));
        if (response.spectrumCount() == 0)
            continue;
        if (counted == 0) {
            sum = response;
        } else if (response.spectrumCount() == sum.spectrumCount()) {
            // Resampling gives both arrays the same number of columns, without which they could
            // not be added element by element.
            sum.values() += vk::resampled(response, sum.wavelengths()).values();
        } else {
            continue;
        }
        ++counted;
    }
    if (counted > 0)
        sum.values() /= static_cast<float>(counted);
    return sum;
}

// Works like averageCameraResponse, with the first LED that has values fixing the wavelengths.
// LEDs without a spectrum do not count: 1 3 and 3 3 at the same two wavelengths average to 2 3,
// however many LEDs without spectra lie between them.
vk::Spectrum averageLedSpectrum(ymf::YmfBaseNode* deviceSpec)
{
    ymf::YmfLEDEnumerationNode* leds = ymf::findLEDs(deviceSpec);
    if (leds == nullptr)
        return {};
    Eigen::VectorXf wavelengths;
    Eigen::VectorXf values;
    int counted = 0;
    const std::uint64_t count = leds->numChildren();
    for (std::uint64_t j = 0; j < count; ++j) {
        auto* led = dynamic_cast<ymf::YmfLEDNode*>(leds->getChild(ymf::indexToString(j)));
        if (led == nullptr || !led->hasChild("Spectrum"))
            continue;
        const vk::Spectrum spectrum = ymf::resource::readSpectrumData(led->getChild("Spectrum"));
        if (spectrum.getValues().size() == 0)
            continue;
        if (counted == 0) {
            wavelengths = spectrum.getWavelengths();
            values = spectrum.getValues();
        } else {
            values += vk::resampled(spectrum, wavelengths).getValues();
        }
        ++counted;
    }
    if (counted == 0)
        return {};
    return vk::Spectrum(wavelengths, values / static_cast<float>(counted));
}

// Flattens each 3 by 3 matrix row by row, so element (1, 2) lands in slot 5.
std::map<std::string, ymf::resource::ColorMatrix> toColorMatrices(const ColorMatrices& matrices)
{
    std::map<std::string, ymf::resource::ColorMatrix> result;
    for (const auto& [name, matrix] : matrices) {
        ymf::resource::ColorMatrix& values = result[name];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                values[static_cast<std::size_t>(3 * r + c)] = matrix(r, c);
    }
    return result;
}

} // namespace

boost::shared_ptr<const ymf::resource::NonSpectralColorSpec>
makeSystemColorSpec(const xercesc::DOMElement* root, ymf::YmfBaseNode* deviceSpec, const std::string& name)
{
    using namespace ymf::resource;

    vk::SpectrumArray response;
    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"spectralresp"))
        response = readResponseCurves(element);
    // A "spectralresp" element that yields no curves counts as missing. Without a device node the
    // response stays empty, and the check on the canonical projection below decides.
    if (response.spectrumCount() == 0 && deviceSpec != nullptr) {
        BOOST_LOG_SEV(xmlLogger(), ESeverity::info)
            << "Note: XML does not contain a global 'spectralresp' element. Using the average spectral response from "
               "all cameras instead.";
        response = averageCameraResponse(deviceSpec);
    }

    vk::Spectrum light;
    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"lightspectrum")) {
        const xercesc::DOMElement* wavelengthsElement = xmlGetChildElement(element, L"wavelengths");
        const xercesc::DOMElement* valuesElement = xmlGetChildElement(element, L"spectrum");
        const Eigen::VectorXf wavelengths = utils::readXmlFloatVector(wavelengthsElement);
        const Eigen::VectorXf values = utils::readXmlFloatVector(valuesElement);
        // A light with only one of its two parts is as malformed as one of
        // unequal lengths.
        if (wavelengths.size() != values.size() || wavelengthsElement == nullptr || valuesElement == nullptr)
            throw std::runtime_error("Inconsistency between wavelengths and values in common light spectrum of XML");
        light = vk::Spectrum(wavelengths, values);
    }
    // Also reached when both parts are present but hold no numbers: their lengths are equal, so
    // they pass the check above and leave the light empty.
    if (light.getValues().size() == 0 && deviceSpec != nullptr) {
        BOOST_LOG_SEV(xmlLogger(), ESeverity::info)
            << "Note: XML does not contain a global 'lightspectrum' element. Using the average light spectrum from "
               "all LEDs instead.";
        light = averageLedSpectrum(deviceSpec);
    }

    // Stays empty when the header has no "colormatrices", which also keeps the note about ignored
    // matrices from being logged.
    ColorMatrices matrices;
    if (const xercesc::DOMElement* element = xmlGetChildElement(root, L"colormatrices"))
        matrices = readColorMatrices(element);

    const boost::shared_ptr<const CanonicalSpectralProjectionSpec> canonical =
        makeCanonicalProjectionFromResponse(response, light, Eigen::VectorXf());
    // Not treated as an exception: the caller gets an empty pointer and can go on with the import
    // without a system color spec.
    if (!canonical || canonical->weightedResponse.spectrumCount() == 0) {
        BOOST_LOG_SEV(xmlLogger(), ESeverity::error)
            << "XML does not contain sufficient information to derive the system color spec. No system color spec "
               "will be imported to the Ymf file.";
        return {};
    }

    const boost::shared_ptr<const SpectralProjectionSpec> projection = makeSpectralProjection(canonical, nullptr);
    // Kept non-const while it is built, since a direct transform may still be added below; it is
    // handed out as const at the end.
    auto reconstruction = boost::make_shared<SpectralReconstructionSpec>(vk::SpectrumArray(), false);

    // The matrices are sorted into one that leads to XYZ and one that maps the system space to
    // itself. The first is registered for the standard canonical projection. The second carries
    // information only if it is not the identity, and then it is reported and left out.
    if (response.spectrumCount() == 3) {
        std::shared_ptr<const vk::MatrixColorTransform> toXYZ;
        std::shared_ptr<const vk::MatrixColorTransform> toSystem;
        interpretColorMatrices(toXYZ, toSystem, toColorMatrices(matrices), "XML 'colormatrices' for system color spec: ");
        if (toXYZ)
            reconstruction->addDirectTransform(standardCanonicalProjection(), toXYZ, true);
        if (toSystem && !toSystem->isIdentityTransform())
            BOOST_LOG_SEV(xmlLogger(), ESeverity::warning)
                << "XML 'colormatrices' for system color spec: Non-identity self-referring (system) color matrix "
                   "encountered. Ignored.";
    } else if (!matrices.empty()) {
        BOOST_LOG_SEV(xmlLogger(), ESeverity::info)
            << "Note: XML contains trichromatic 'colormatrices' for non-trichromatic system color spec. Ignored.";
    }

    return boost::make_shared<const NonSpectralColorSpec>(name, projection,
                                                          boost::shared_ptr<const SpectralReconstructionSpec>(
                                                              reconstruction));
}

} // namespace KELMIRO::xml2ymf
