/*
 * Holds what the importers of one measurement share. Collecting resources first publishes the
 * source measurement in the list, then runs the subclass's fit and turns a std::runtime_error into
 * a logged false. The metadata setters resolve a key to a property id and take an empty id to mean
 * that the definitions have no such property. Example spectra are gathered from the measurement,
 * narrowed to one wavelength grid and then written to the material as two datasets, while the
 * colour specification follows the "EncodeRGB" setting.
 */
#include "import/DizaravMaterialImporter.h"

#include "import/ImporterSettings.h"
#include "import/MetaDataImportCallback.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <boost/log/sources/record_ostream.hpp>

#include <hdf5.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace KELMIRO::import {

using Libraries::Materials::MetaData::MetaDataKey;
using Libraries::Materials::MetaData::MetaDataKeyBase;

// The texts stand in the order of value_type, so Translucent, with value 4, belongs to names[4]. A
// new class needs an entry at the same position in both, and the array length here and in the
// header raised.
const char* const MaterialClassBase::names[7]
    = {"SVBRDF", "BRDF", "PlanarBRDF", "Carpaint", "Translucent", "Color", "SVBSDF"};

// importSettings() and measurement() dereference these pointers without a null test, so both must
// be set when the importer is constructed.
DizaravMaterialImporter::DizaravMaterialImporter(const std::wstring& name, SettingsPointer settings,
                                                 MeasurementPointer measurement)
    : SvbrdfImporter(name), settings(std::move(settings)), sourceMeasurement(std::move(measurement))
{
}

DizaravMaterialImporter::~DizaravMaterialImporter() = default;

void DizaravMaterialImporter::setMetadataText(MetaDataImportCallback& callback, const MetaDataKey& key,
                                              const std::wstring& text)
{
    // A missing property is skipped silently and a refused text is not reported either; use
    // setMetadataChoice where the caller has to know.
    const std::wstring property = callback.propertyIdForKey(key);
    if (!property.empty())
        callback.setString(property, text);
}

bool DizaravMaterialImporter::setMetadataChoice(MetaDataImportCallback& callback, const MetaDataKey& key,
                                                const std::wstring& text)
{
    const std::wstring property = callback.propertyIdForKey(key);
    return !property.empty() && callback.setString(property, text);
}

bool DizaravMaterialImporter::setMetadataFlag(MetaDataImportCallback& callback, const MetaDataKey& key, bool value)
{
    const std::wstring property = callback.propertyIdForKey(key);
    return !property.empty() && callback.setBool(property, value);
}

bool DizaravMaterialImporter::fillMetaData(ymf::YmfDocEntry&, MetaDataImportCallback& callback)
{
    const vk::measurement::DeviceDescription& instrument = sourceMeasurement->getInstrument();
    setMetadataText(callback, MetaDataKeyBase::DeviceType, instrument.getModel());
    setMetadataText(callback, MetaDataKeyBase::DeviceModel, instrument.getModel());
    setMetadataText(callback, MetaDataKeyBase::DeviceSerialNumber, instrument.getSerialNumber());
    setMetadataText(callback, MetaDataKeyBase::DeviceSDKVersion, instrument.getSDKVersion());
    return true;
}

bool DizaravMaterialImporter::collectResources(ymf::YmfMaterialNode&, utils::ProgressListener* progress)
{
    // Assigned before the fit so that a fit using several measurements can replace it through
    // setMeasurementList; assigning it afterwards would undo that. The list stays filled when the
    // fit fails.
    measurementList = {sourceMeasurement};
    try {
        return fitFromMeasurement(progress);
    } catch (const std::runtime_error& e) {
        // std::runtime_error and its subclasses end here. Other exceptions, such as
        // std::logic_error or std::bad_variant_access, pass on to the caller.
        BOOST_LOG_SEV(log(), base::logging::ESeverity::error) << e.what();
        return false;
    }
}

vk::SpectrumArray DizaravMaterialImporter::exampleReflectanceSpectra() const
{
    std::vector<const vk::measurement::Sample*> spectra;
    for (const auto& sample : sourceMeasurement->getSamples()) {
        if (sample->isUniform() && sample->isSpectral())
            spectra.push_back(&*sample);
    }
    if (spectra.empty())
        return {};
    // The first uniform spectral sample decides the grid, so the order of the samples matters:
    // with grids of 31, 31 and 16 wavelengths the third is dropped, but if the 16 came first, both
    // others would be.
    const Eigen::VectorXf wavelengths = spectra.front()->getWavelengths();
    if (wavelengths.size() == 0)
        return {};
    // A sample on other wavelengths would put its values in the wrong
    // columns: only those on the first one's grid are examples.
    std::erase_if(spectra, [&](const vk::measurement::Sample* sample) {
        const Eigen::VectorXf own = sample->getWavelengths();
        // The sizes are compared first because Eigen requires equal sizes for a coefficient-wise
        // comparison. The match is exact, so even a rounding difference in one wavelength excludes
        // a sample.
        return own.size() != wavelengths.size() || own != wavelengths;
    });

    const std::vector<float> grid(wavelengths.data(), wavelengths.data() + wavelengths.size());
    vk::SpectrumArray result(grid, static_cast<std::int64_t>(spectra.size()));
    for (std::size_t row = 0; row < spectra.size(); ++row) {
        const Eigen::VectorXf values = spectra[row]->getValue(0, 0);
        // Keeps the copy inside both vectors when a sample has more or fewer values than
        // wavelengths. With 31 wavelengths and 16 values, columns 0 to 15 are written and the rest
        // stay as the array was constructed.
        const Eigen::Index count = std::min<Eigen::Index>(values.size(), wavelengths.size());
        for (Eigen::Index column = 0; column < count; ++column)
            result.values()(static_cast<Eigen::Index>(row), column) = values(column);
    }
    return result;
}

void DizaravMaterialImporter::writeExampleReflectanceSpectra(ymf::YmfMaterialNode* material) const
{
    if (material == nullptr)
        return;
    const vk::SpectrumArray spectra = exampleReflectanceSpectra();
    // Returns before the target node is requested, so a material without example spectra is left
    // untouched.
    if (spectra.spectrumCount() == 0)
        return;
    ymf::YmfSpectrumArrayNode* target = ymf::getExampleReflectanceSpectra(material, true);
    if (target == nullptr)
        throw std::runtime_error("Cannot create ExampleReflectanceSpectra in Ymf");

    // Also serves as the one-element dimension array of the rank 1 write below, which takes its
    // address; it therefore has to be an hsize_t variable.
    const auto wavelengthCount = static_cast<hsize_t>(spectra.wavelengthCount());
    if (wavelengthCount == 0) {
        target->removeDataset("Wavelengths");
    } else {
        target->writeDataset("Wavelengths", spectra.wavelengths().data(), H5T_NATIVE_FLOAT, sizeof(float), 1,
                             &wavelengthCount);
        target->clearDatatypeTags("Wavelengths");
    }
    // HDF5 lets the last dimension vary fastest, so the buffer is taken as one whole spectrum
    // after another: 3 spectra over 31 wavelengths give {3, 31} and 93 floats.
    const hsize_t dims[2] = {static_cast<hsize_t>(spectra.spectrumCount()), wavelengthCount};
    target->writeDataset("Data", spectra.values().data(), H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
    target->clearDatatypeTags("Data");
}

SvbrdfImporter::ColorSpecPtr DizaravMaterialImporter::targetColorSpec() const
{
    // An unset "EncodeRGB" counts as true, so a spectral fit has to be requested explicitly with
    // false.
    if (settings->getBool(ImporterSettings::keyEncodeRGB()).value_or(true))
        return ymf::resource::colorSpecSRGB_E();
    const Eigen::VectorXf wavelengths = vk::measurement::getCommonWavelengths(sourceMeasurement->getSamples(), false);
    if (wavelengths.size() == 0)
        return ymf::resource::colorSpecSRGB_E();
    return ymf::resource::makeSpectralColorSpec(wavelengths, "spectral");
}

} // namespace KELMIRO::import
