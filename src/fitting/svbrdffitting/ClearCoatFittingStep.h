#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fitting/brdffitting/LLSNormalFit.h"
#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/utils/FittingStatistics.h"
#include "utils/Texture.h"

namespace KELMIRO::fitting::brdffitting {
class BrdfInputSamples;
}

namespace KELMIRO::fitting::svbrdffitting {

// Finds a clear coat from the highlights that the linear light source leaves
// on each pixel, estimates the coat's normals and one binder index of
// refraction for the whole coat, fills pixels without a detected coat,
// takes the coat's mirror reflection out of the samples and stores the
// results in the clear-coat normal and IOR maps. Too few detections leave
// the fitting data as it was.
template <class T> class ClearCoatFittingStep : public FittingStep<T>
{
public:
    using FittingData = typename FittingStep<T>::FittingData;
    using ViewRecords = std::vector<brdffitting::LLSViewObservation>;

    ClearCoatFittingStep(float minHighlightContrast, float maxHighlightResidual, float fallbackDiffuseLevel,
                         float minDetectedFraction, float holeFillFraction, float removalAngle, bool useExistingIor,
                         bool alignNormals, float iorMin, float iorMax, std::wstring debugPrefix, bool writeDebugImages,
                         bool writePixelTexts, int highlightGaussians, float highlightSetting, bool fillWithMeanNormal);

    fitting::utils::FittingStatistics& statistics() override { return stats; }

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;

    // Per-pixel outputs of detectClearCoat; values it does not reach stay 0.
    struct Detection
    {
        ViewRecords views;
        float normal[3] = {0.0f, 0.0f, 1.0f};
        float diffuse = 0.0f;
        float peak = 0.0f;
        float residual = 0.0f;
    };

    bool detectClearCoat(const brdffitting::BrdfInputSamples& lls, const brdffitting::BrdfInputSamples& point,
                         const std::string& textPath, KELMIRO::utils::Texture<float>& debugImage,
                         Detection& detection) const;
    void pyramidFillHoles(SvbrdfInputData<T>& input, KELMIRO::utils::Texture<float>& ccNormal,
                          KELMIRO::utils::Texture<float>& ccIor, const KELMIRO::utils::Texture<float>& fillMask,
                          std::vector<float>& scratch) const;

    // Binder IOR model: (cosine, coat reflectance) pairs from the brightest
    // pixels of every usable view.
    void buildBinderIorModel(const SvbrdfInputData<T>& input, const std::vector<ViewRecords>& records,
                             const KELMIRO::utils::Texture<float>& ccNormal,
                             const KELMIRO::utils::Texture<unsigned long long>& indexMap,
                             std::vector<std::pair<float, float>>& pairs) const;
    // Grid search over [lo, hi] (250 candidates, ends included) for the
    // index whose Fresnel curve, times one common scale, fits the pairs best
    // in the mean absolute difference. Returns the scale; ior receives the
    // index (left unchanged when there are no pairs).
    float fitBinderIor(const std::vector<std::pair<float, float>>& pairs, float& ior, float lo, float hi,
                       bool writeDump, const std::string& label) const;

    // Unpolarised Fresnel reflectance from air onto a dielectric of index eta
    // at the cosine c.
    static float fresnelReflectance(float c, float eta);

    float minHighlightContrast;
    float maxHighlightResidual;
    float fallbackDiffuseLevel;
    double minDetectedFraction;
    double holeFillFraction;
    float removalAngle;
    bool useExistingIor;
    bool alignNormals;
    float iorMin;
    float iorMax;
    std::wstring debugPrefix;
    bool writeDebugImages;
    bool writePixelTexts;
    std::int64_t highlightGaussians;
    float highlightSetting;
    bool fillWithMeanNormal;
    bool removalEnabled;

private:
    using ViewMap = std::map<std::array<float, 3>, std::shared_ptr<KELMIRO::utils::Texture<float>>>;

    void accumulateViewReflectance(std::uint64_t x, std::uint64_t y, const std::vector<ViewRecords>& records,
                                   const KELMIRO::utils::Texture<float>& ccNormal,
                                   const KELMIRO::utils::Texture<unsigned long long>& indexMap, ViewMap& views) const;
    float diffuseReflectanceAt(const SvbrdfInputData<T>& input, std::uint64_t x, std::uint64_t y) const;

    fitting::utils::FittingStatistics stats;
};

extern template class ClearCoatFittingStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
