/*
 * Two whole-texture steps of a fit that share one FittingData: the first loads stored parameter
 * maps into it, the second clamps its bounds map against its lobe map. Both are reached through
 * FittingStep::exec, ignore the input and report failure by throwing std::runtime_error.
 * Statistics are replaced only after the work has succeeded, so they describe the last successful
 * run.
 */
#include "fitting/svbrdffitting/FittingDataSteps.h"

#include <algorithm>
#include <stdexcept>

#include "utils/ProgressListener.h"
#include "utils/ProxyProgress.h"
#include "utils/Stopwatch.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/base/Utf8BoostPath.h"

namespace KELMIRO::fitting::svbrdffitting {

template <class T>
void ReadFittingDataFromYmfStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                                 KELMIRO::utils::ProgressListener* progress)
{
    static_cast<void>(input);
    KELMIRO::utils::Stopwatch watch;
    KELMIRO::utils::ProxyProgress<KELMIRO::utils::SubProgressListenerProxy, KELMIRO::utils::Progress> stepProgress(
        progress, 0.0, 1.0);
    stepProgress.setProgress(0.0);
    stepProgress.setActionText(L"Reading FittingData from Ymf file...");
    if (!data.readFromYmf(vk::widePath(filePath), std::wstring(), 0, multiplyDiffuseByAlpha))
        throw std::runtime_error("Reading FittingData from Ymf file failed!");
    stepProgress.setProgress(1.0);
    stats.reset();
    stats.addRun(watch.elapsed(), 0.0, 0.0, 0, 1);
}

template <class T>
void SetBoundsFromParamsStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                              KELMIRO::utils::ProgressListener* progress)
{
    static_cast<void>(input);
    KELMIRO::utils::Stopwatch watch;
    if (progress != nullptr) {
        progress->setProgress(0.0);
        progress->setActionText(std::wstring(L"Setting bounds from parameters"));
    }
    if (data.bounds && !data.bounds->isEmpty() && data.bounds->channels() == 1) {
        auto& bounds = *data.bounds;
        // Pixel counts are compared because one linear index walks both maps. Zero channels must
        // be refused too: min_element over an empty range returns its end, which must not be
        // dereferenced.
        if (!data.lobe || data.lobe->isEmpty() || data.lobe->channels() == 0
            || data.lobe->width() * data.lobe->height() != bounds.width() * bounds.height())
            throw std::runtime_error("Bounds from parameters need a lobe map of the bounds' size");
        const std::uint64_t pixels = bounds.width() * bounds.height();
        const std::uint64_t n = data.lobe->channels();
        float* b = bounds.data();
        const float* lobe = data.lobe->data();
        for (std::uint64_t i = 0; i < pixels; ++i) {
            const float m = *std::min_element(lobe + i * n, lobe + (i + 1) * n);
            // With m = 0.3, a bound of 2.0 drops to 0.3, 0.1 rises to 0.15 and 0.2 stays.
            b[i] = std::max(0.5f * m, std::min(m, b[i]));
        }
    }
    if (progress != nullptr)
        progress->setProgress(1.0);
    stats.reset();
    stats.addRun(watch.elapsed(), 0.0, 0.0, 0, 1);
}

// The method bodies are visible only in this source file, so using another T needs its own
// instantiation here.
template class ReadFittingDataFromYmfStep<float>;
template class SetBoundsFromParamsStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
