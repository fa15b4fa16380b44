/*
 * Runs a whole single-BRDF fit for one measurement, from raw samples to the stored result. The
 * measurement is first turned into tuples in XYZ, which also yields start values for the
 * amplitudes and tells whether there is a specular peak. The tuple count picks the Ward model,
 * which is created inside the target svbrdf and used from there by the fitter. The fitted normal,
 * amplitudes and lobe are then written back to that svbrdf in the target colour space.
 */
#include "fitting/brdffitting/DV6xMeasurementFit.h"

#include <boost/log/sources/record_ostream.hpp>

#include "brdf/Svbrdf.h"
#include "fitting/brdffitting/BrdfToSvbrdf.h"
#include "fitting/brdffitting/MeasurementTuples.h"
#include "fitting/brdffitting/SimpleSingleBrdfFitter.h"
#include "fitting/brdffitting/detail/LogFormatting.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/svbrdffitting/ColorConverter.h"
#include "utils/logging/Logger.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

// More geometries than the isotropic lobe needs: the anisotropic one.
constexpr std::size_t anisotropicTupleCount = 22;
constexpr int isotropicWardModel = 8;
constexpr int anisotropicWardModel = 12;

} // namespace

bool fitDV6xMeasurement(const vk::measurement::Measurement& measurement, brdf::svbrdf& svbrdf,
                        const boost::shared_ptr<const ymf::resource::ColorSpec>& target, bool dropSpecularSamples)
{
    using detail::bracketedValues;
    const auto& space = ymf::resource::colorSpecXYZ_E();
    float diffuseStart = 0.0f;
    float specularStart = 0.0f;
    bool peak = false;
    std::vector<float> diffuse;
    std::vector<float> specular;
    // Besides the tuples, this call supplies the scalar start values, the peak flag and the
    // per-channel start colours that the fit below begins from.
    const auto tuples = collectMeasurementTuples(measurement, *space, diffuseStart, specularStart, peak, &diffuse,
                                                 &specular, dropSpecularSamples, false, false, 1.0f, false);
    if (tuples.empty()) {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::error)
            << "No usable measurement samples for the DV6x BRDF fit";
        // Leaves before createBrdfModel, so the svbrdf keeps whatever model it had.
        return false;
    }
    // Without a qualifying reference sample the steps still get three channels.
    if (diffuse.empty())
        diffuse.assign(3, 0.0f);
    if (specular.empty())
        specular.assign(3, 0.0f);

    // 22 tuples still give the isotropic model 8; the 23rd switches to the anisotropic model 12.
    svbrdf.createBrdfModel(brdf::BrdfModelInfo::fromModelId(tuples.size() > anisotropicTupleCount ? anisotropicWardModel
                                                                                                  : isotropicWardModel),
                           0);
    // A reference into the svbrdf, not a copy: the model must not be replaced there until the fit
    // and the write are done.
    const auto& model = *svbrdf.brdfModel;
    const auto metric = metrics::makeFitMetric(0);
    const Eigen::MatrixXd weights = svbrdffitting::ColorConverter<float>().channelWeights(3);
    SimpleSingleBrdfFitter<float, minimizer::NormL<2>> fitter(
        metric.get(), &model, weights, 5000, 1e-12f,
        SimpleSingleBrdfFitter<float, minimizer::NormL<2>>::SkipFresnelFit
            | SimpleSingleBrdfFitter<float, minimizer::NormL<2>>::NoEnergyConservation);
    BrdfInputTuples<float> samples(1.0f);
    samples.setTuples(tuples);
    // The metric is initialised from the samples, so the tuples have to be set first and the fit
    // can only follow.
    metric->init(samples);

    float normal[3] = {0.0f, 0.0f, 1.0f};
    float rotation = 0.0f;
    // The lower limit of 0 keeps a negative count from turning into a huge size in the cast.
    std::vector<float> lobe(static_cast<std::size_t>(std::max(model.getNumberOfLobeParameters(), 0)));
    if (!lobe.empty())
        model.initDefaultLobeParameters(lobe.data());
    // Stays empty for a model without Fresnel parameters, and the fitter then gets a null pointer
    // instead of an array.
    std::vector<float> fresnel;
    if (model.hasFresnel() && model.getNumberOfFresnelParameters() >= 1) {
        fresnel.resize(static_cast<std::size_t>(model.getNumberOfFresnelParameters()));
        model.initFresnelParameters(fresnel.data(), 0);
    }

    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::debug)
        << "Start fitting: diffuse init=" << bracketedValues(diffuse)
        << " ;specular init=" << bracketedValues(specular);
    const float coatIor = peak ? 1.5f : 1.0f;
    // The fitter works on its own copy, so the coat written at the end has exactly the index
    // chosen above, 1.5 or 1.0.
    float fittedCoatIor = coatIor;
    float coatNormal[3] = {0.0f, 0.0f, 1.0f};
    float sheen = 0.0f;
    const float error = fitter.fit(samples, diffuseStart, specularStart, 0.0f, 1.0f, normal, rotation, diffuse.data(),
                                   specular.data(), lobe.data(), fresnel.empty() ? nullptr : fresnel.data(), nullptr,
                                   nullptr, coatNormal, fittedCoatIor, std::wstring(), sheen, nullptr, nullptr);
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::debug)
        << "Finished fitting: diffuse=" << bracketedValues(diffuse) << "; specular=" << bracketedValues(specular);
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::debug) << "Error: " << error;

    // Success is that of the write alone; a large fitting error is logged but does not make the
    // function return false.
    return writeBrdfToSvbrdf(svbrdf, space, target, normal, 0.0f, diffuse.data(), specular.data(), lobe, fresnel,
                             coatIor, true);
}

} // namespace KELMIRO::fitting::brdffitting
