/*
 * Declares the two fitting steps that lead from input samples to clustered pixels, together with
 * the settings they take. AppearanceSpaceComputationStep owns a share of the texture it fills, and
 * AppearanceClusteringStep is given such a texture when constructed. Sharing the pointer lets both
 * be set up in advance, as long as the computation step executes before the clustering needs its
 * data.
 */
#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/AppSpaceProjection.h"
#include "fitting/svbrdffitting/ClusteringAlgorithm.h"
#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/utils/FittingStatistics.h"

namespace KELMIRO::brdf {
template <class T> class LambertBasedBrdfModel;
}

namespace KELMIRO::fitting::svbrdffitting {

// A forward declaration is enough, as the header only mentions this type inside a shared_ptr.
template <class T> class ColorConverter;

// The appearance space of an input with fixed projection settings.
template <class T> class AppearanceSpace
{
public:
    virtual ~AppearanceSpace() = default;

    // Reads the public fields below, so they must be set before the call. On success image holds
    // the new projection.
    virtual void compute(const SvbrdfInputData<T>& input, KELMIRO::utils::ProgressListener* listener);

    AppSpaceProjectionSettings settings;
    // This default makes the projection throw, so callers have to choose a color type.
    std::int32_t colorType = Unspecific;
    std::int32_t lightType = Point;
    boost::filesystem::path debugFolder;
    KELMIRO::utils::Texture<float> image;
};

// Projects the input into the shared appearance-space texture, which the
// clustering steps created before it already hold.
template <class T> class AppearanceSpaceComputationStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;

    AppearanceSpaceComputationStep(std::int32_t colorType, std::int32_t lightType, bool excludeInvalid,
                                   std::string name, std::string text, boost::filesystem::path debugFolder);

    fitting::utils::FittingStatistics& statistics() override { return fittingStatistics; }

    std::int32_t colorType;
    std::int32_t lightType;
    bool excludeInvalid;
    fitting::utils::FittingStatistics fittingStatistics;
    std::string name;
    std::string text;
    boost::filesystem::path debugFolder;
    // Replace the contents, not the pointer: after a reassignment, steps that took the old pointer
    // would keep reading the old texture.
    boost::shared_ptr<KELMIRO::utils::Texture<float>> appearanceSpace;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
};

// Which fields matter depends on algorithm: the cluster count, iterations, tries and reseed period
// go to k-means, bandwidth to mean shift, and clusterImage to the cluster image variant.
// pixelsPerCluster goes to the provider in all cases.
struct ClusteringConfig
{
    std::int32_t colorType = 2;
    std::int32_t lightType = 2;
    std::int32_t algorithm = 0; // 0 k-means, 1 mean shift, 2 cluster image
    std::uint64_t pixelsPerCluster = 200;
    std::uint64_t numClusters = 16;
    std::uint64_t maxIterations = 900;
    // Narrowed to a signed 32-bit integer when k-means is created, so it has to fit that range.
    std::uint64_t numTries = 20;
    std::uint64_t reseedPeriod = 50;
    double bandwidth = -1.0; // positive: replaces the automatic bandwidth factor
    boost::shared_ptr<KELMIRO::utils::Texture<float>> clusterImage;
};

// Creates the configured clustering and a clustered provider over it; every
// run computes the clusters anew.
template <class T> class AppearanceClusteringStep : public FittingStep<T>
{
public:
    using typename FittingStep<T>::FittingData;

    AppearanceClusteringStep(const ClusteringConfig& config,
                             boost::shared_ptr<KELMIRO::utils::Texture<float>> appearanceSpace,
                             const brdf::LambertBasedBrdfModel<T>* brdfModel, bool removeInvalid,
                             boost::shared_ptr<ColorConverter<T>> colorConverter, std::string name, std::string text,
                             boost::filesystem::path debugFolder, std::int32_t debugLevel);

    fitting::utils::FittingStatistics& statistics() override { return fittingStatistics; }

    fitting::utils::FittingStatistics fittingStatistics;
    // Built over the object in clustering. Assigning another object to clustering later would not
    // rebuild the provider.
    boost::shared_ptr<ClusteredSampleIndexProvider<T>> provider;
    boost::shared_ptr<ClusteringAlgorithm<T>> clustering;
    // A copy kept after construction. Execution does not read it, so changing it later does not
    // alter the clustering already created.
    ClusteringConfig config;
    // Not owned by the step, which never deletes it; the caller manages its lifetime.
    const brdf::LambertBasedBrdfModel<T>* brdfModel;
    std::string name;
    std::string text;
    std::int32_t debugLevel;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
};

// Suppresses implicit instantiation in files including this header; they link against the float
// versions instantiated in the source file.
extern template class AppearanceSpace<float>;
extern template class AppearanceSpaceComputationStep<float>;
extern template class AppearanceClusteringStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
