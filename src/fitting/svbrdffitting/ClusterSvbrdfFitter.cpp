#include "fitting/svbrdffitting/ClusterSvbrdfFitter.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "brdf/LambertBasedBrdfModel.h"
#include "vk/base/Utf8.h"

namespace KELMIRO::fitting::svbrdffitting {

// Named rather than anonymous, so that a unity build that merges this file
// with its neighbours keeps its helpers apart from theirs.
namespace cluster_fitter {

// A lobe parameter as a fraction of the model's roughness range, [0, 1].
template <class T> float normalizedRoughness(const brdf::LambertBasedBrdfModel<T>& model, T value)
{
    T low = model.glossinessToLobeParameter(model.getMinimumGlossiness(0));
    T high = model.glossinessToLobeParameter(model.getMaximumGlossiness(0));
    if (low > high)
        std::swap(low, high);
    if (!(high > low))
        return 0.0f;
    return static_cast<float>(std::clamp<T>((value - low) / (high - low), T(0), T(1)));
}

bool pixelCounts(const vk::Image<float>* mask, std::uint64_t x, std::uint64_t y)
{
    return mask == nullptr || mask->isEmpty() || (*mask)(x, y, 0, 0) > 0.0f;
}

} // namespace cluster_fitter

template <class T, class Norm>
ClusterSvbrdfFitter<T, Norm>::ClusterSvbrdfFitter(const brdffitting::ColorConversionInfo& colorInfo,
                                                  const Config& config, const ClusterConfig& clusterConfig)
    : SvbrdfFitter<T, Norm>(colorInfo, config)
    , clusterConfig(clusterConfig)
{
    this->separateColorFit = config.forceSeparateColorFit;
}

template <class T, class Norm> void ClusterSvbrdfFitter<T, Norm>::createFittingSteps(const SvbrdfInputData<T>&, Model*)
{
    throw std::runtime_error("the clustered SVBRDF fitting pipeline is not available in this build");
}

template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::initOutputMaps(FittingData&, brdf::svbrdf&, SvbrdfInputData<T>&, Model*)
{
    throw std::runtime_error("the clustered SVBRDF fitting pipeline is not available in this build");
}

template <class T>
bool UniformlyRoughCondition<T>::operator()(const SvbrdfInputData<T>& input,
                                            const typename FittingStep<T>::FittingData& data) const
{
    if (!data.stats)
        return false;
    const std::shared_ptr<const vk::Image<float>> mask = input.getMask();
    const KELMIRO::utils::Texture<T>& stats = *data.stats;
    for (std::uint64_t y = 0; y < stats.height(); ++y)
        for (std::uint64_t x = 0; x < stats.width(); ++x)
            if (cluster_fitter::pixelCounts(mask.get(), x, y) && stats(x, y, 0, 0) > 0)
                return false;
    if (!data.lobe)
        return true;
    const std::uint64_t n = model->isAnisotropic() ? 2 : 1;
    const KELMIRO::utils::Texture<T>& lobe = *data.lobe;
    for (std::uint64_t y = 0; y < lobe.height(); ++y)
        for (std::uint64_t x = 0; x < lobe.width(); ++x) {
            if (!cluster_fitter::pixelCounts(mask.get(), x, y))
                continue;
            for (std::uint64_t i = 0; i < n && i < lobe.channels(); ++i)
                if (cluster_fitter::normalizedRoughness(*model, lobe(x, y, 0, i)) < 0.85f)
                    return false;
        }
    return true;
}

boost::filesystem::path makeDebugSubfolder(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return {};
    const boost::filesystem::path path = boost::filesystem::path(folder) / vk::fromUtf8Replacing(name);
    if (!boost::filesystem::exists(path))
        boost::filesystem::create_directory(path);
    return path;
}

template class ClusterSvbrdfFitter<float, minimizer::NormL<2>>;
template class UniformlyRoughCondition<float>;

} // namespace KELMIRO::fitting::svbrdffitting
