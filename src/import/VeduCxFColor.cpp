/*
 * Imports a material's colour from a CxF file. It opens the file, picks one measurement, stores
 * its spectra among the material's resources and, on request, fits a BRDF to them that goes into
 * the importer's svbrdf. The steps are ordered so that nothing is fitted unless the spectra were
 * stored, and a failed fit does not undo the storing. The result string reports the storing, while
 * cxfColorFitted reports the fit, so callers that ask for a fit must look at both.
 */
#include "import/VeduMaterialImporter.h"

#include "fitting/brdffitting/MeasurementSpectra.h"
#include "fitting/brdffitting/MeasurementToBrdf.h"
#include "import/IndexOfName.h"
#include "import/QuotedPath.h"
#include "measurement/CxFAdaptors.h"
#include "utils/Progress.h"
#include "utils/StringEncoding.h"
#include "vk/base/Utf8.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/UnsupportedMeasurement.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"

#include <boost/log/sources/record_ostream.hpp>

#include <memory>
#include <optional>
#include <stdexcept>

namespace KELMIRO::import {

namespace {

using base::logging::ESeverity;

// Members not set here keep the defaults of the settings type. The values are fixed, so the fit
// does not depend on the importer's state.
fitting::brdffitting::DizaravFitSettings cxfFitSettings()
{
    fitting::brdffitting::DizaravFitSettings settings;
    settings.dropSpecularSamples = false;
    settings.ior = 1.0f;
    settings.nonRefractiveCoat = false;
    settings.f0 = -1.0f;
    settings.useDV6xFit = true;
    settings.roughness = 0.04f;
    settings.specularCoefficient = 0.0f;
    settings.brdfModelId = brdf::isotropicGgxSchlickModelId;
    settings.spatialFit = false;
    settings.spatialFitter = 2;
    return settings;
}

} // namespace

// Returns the resource path of the stored spectra, or an empty string if nothing was stored; the
// reason is logged. Runtime errors are caught and logged here, other exceptions reach the caller.
std::string VeduMaterialImporter::importCxFColor(ymf::YmfMaterialNode& material, const std::wstring& cxfPath, bool fit)
{
    // Node names are escaped; the measurements carry the material's own name.
    const std::wstring wideName = ymf::unescapeNodeName(material.getName());
    ymf::YmfResourceCollectionNode* resources = material.getResources(true);
    if (resources == nullptr) {
        BOOST_LOG_SEV(log(), ESeverity::warning) << "Failed to retrieve the resource root node";
        return {};
    }

    std::string result;
    // Cleared before the file is opened, so that an early return or an exception cannot leave the
    // result of a previous import standing.
    cxfColorFitted = false;
    try {
        const std::unique_ptr<cxf::CxFReadAdaptor> adaptor = cxf::CxFReadAdaptor::create(cxfPath);
        if (!adaptor) {
            BOOST_LOG_SEV(log(), ESeverity::warning) << L"Failed to open CxF file " << quotedPath(cxfPath);
            return {};
        }

        const std::size_t count = adaptor->getMeasurementCount();
        std::optional<std::size_t> index;
        // A single measurement is taken whatever its name; names matter only when there is a
        // choice.
        if (count == 1) {
            index = 0;
        } else {
            if (count > 1)
                BOOST_LOG_SEV(log(), ESeverity::warning) << "Multiple colors found";
            const NameAt nameAt = [&adaptor](std::size_t i) { return adaptor->getMeasurementName(i); };
            // The exact name is searched through the whole file first, and the plain ASCII form
            // only if that fails. With "5?" and "5€" both present, a material named "5€" gets the
            // second.
            index = indexOfName(count, nameAt, std::wstring_view(wideName));
            if (!index)
                index = indexOfName(count, nameAt, std::string_view(utils::toPlainAscii(wideName)));
        }
        if (!index) {
            BOOST_LOG_SEV(log(), ESeverity::warning) << L"No measurement found in CxF file " << quotedPath(cxfPath);
            return {};
        }

        const std::shared_ptr<vk::measurement::AnyMeasurement> any = adaptor->readMeasurement(*index);
        const auto measurement = std::dynamic_pointer_cast<vk::measurement::Measurement>(any);
        // The cast gives null for a null pointer as well as for another type. Testing any here
        // leaves only non-null objects of other types for the branches below.
        if (!any || (measurement && measurement->getSamples().empty())) {
            BOOST_LOG_SEV(log(), ESeverity::warning)
                << L"No appropriate measurement samples found in CxF file " << quotedPath(cxfPath);
            return {};
        }

        if (measurement) {
            const ymf::YmfResourceCollectionNode* stored
                = fitting::brdffitting::storeMeasurementSpectra(measurement, *resources);
            if (stored == nullptr) {
                BOOST_LOG_SEV(log(), ESeverity::error)
                    << "Measurement " << vk::toUtf8Replacing(measurement->getName()) << " from " << quotedPath(cxfPath)
                    << " could not be stored in Ymf";
                return {};
            }
            // Assigned before the fit, so if the fit throws, the handler below still returns the
            // path of the spectra already stored.
            result = stored->getResourcePath();
            // The stored spectra are the material's colour whether or not the
            // fit succeeds; the caller decides what a failed fit means.
            if (fit)
                cxfColorFitted = fitting::brdffitting::fitMeasurementToBrdf(*measurement, nullptr, svbrdf,
                                                           ymf::resource::colorSpecSRGB_E(), cxfFitSettings(),
                                                           utils::Progress(nullptr));
            return result;
        }

        // The file names such a measurement but cannot deliver it as samples; the object carries
        // the reason, which goes into the log.
        if (const auto unsupported = std::dynamic_pointer_cast<vk::measurement::UnsupportedMeasurement>(any)) {
            BOOST_LOG_SEV(log(), ESeverity::warning)
                << "Cannot read measurement " << *index << "\"" << vk::toUtf8Replacing(unsupported->getName())
                << "\" in CxF file " << quotedPath(cxfPath) << L": " << unsupported->getMessage().c_str();
            return {};
        }

        BOOST_LOG_SEV(log(), ESeverity::error)
            << L"Unknown measurement type for measurement " << *index << L"in CxF file " << quotedPath(cxfPath);
        return {};
    } catch (const std::runtime_error& e) {
        BOOST_LOG_SEV(log(), ESeverity::error)
            << L"Error during import of " << quotedPath(cxfPath) << L": " << e.what();
        // Empty if the error came before the spectra were stored, otherwise their path.
        return result;
    }
}

} // namespace KELMIRO::import
