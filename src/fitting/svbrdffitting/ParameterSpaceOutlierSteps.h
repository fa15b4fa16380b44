#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/svbrdffitting/ParameterSpaceDatum.h"
#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/utils/FittingStatistics.h"
#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"

namespace KELMIRO::fitting::svbrdffitting {

// The parameter maps kept between a store step and a handling step.
template <class T> class ParameterSpaceBuffer : public FittingStep<T>::FittingData
{
};

template <class T> class ParameterSpaceStep : public FittingStep<T>
{
public:
    void setParameterSpaceBuffer(boost::shared_ptr<ParameterSpaceBuffer<T>> newBuffer)
    {
        buffer = std::move(newBuffer);
    }
    fitting::utils::FittingStatistics& statistics() override { return stats; }

    boost::shared_ptr<ParameterSpaceBuffer<T>> buffer;

protected:
    fitting::utils::FittingStatistics stats;
};

// Copies every parameter map into the buffer.
template <class T> class ParameterSpaceStoreStep : public ParameterSpaceStep<T>
{
public:
    using typename FittingStep<T>::FittingData;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
};

// Finds pixels whose parameters, or their change since the buffered state,
// stand out from their cluster or exceed fixed limits, and restores their
// buffered parameters or copies those of the most similar pixel of the
// cluster.
template <class T> class ParameterSpaceHandleOutliersStep : public ParameterSpaceStep<T>
{
public:
    using typename FittingStep<T>::FittingData;
    using ClusterInfo = ParameterSpaceClusterInfo;
    using SpatialIndex = typename SampleIndexProvider<T>::SpatialIndex;
    using StepProgress
        = KELMIRO::utils::ProxyProgress<KELMIRO::utils::SubProgressListenerProxy, KELMIRO::utils::Progress>;

    // criterion 0: change detection (restore); 1: cluster statistics on the
    // values (closest match).
    ParameterSpaceHandleOutliersStep(int criterion, std::int64_t maxThreads, std::string dumpPrefix,
                                     std::string stepName);

    void setClusterProvider(boost::shared_ptr<SampleIndexProvider<T>> provider)
    {
        clusterProvider = std::move(provider);
    }
    void setChangeComparator(boost::shared_ptr<ParameterSpaceChangeComparator<T>> c) { comparator = std::move(c); }
    void setChangeThresholds(const ParameterSpaceDatum<T>& thresholds);

    bool useChangeThresholds = false;
    bool useChangeStatistics = true;
    bool useValueStatistics = false;
    int criterion;
    std::int64_t maxThreads;
    boost::shared_ptr<SampleIndexProvider<T>> clusterProvider;
    ParameterSpaceDatum<T> changeThresholds;
    boost::shared_ptr<ParameterSpaceChangeComparator<T>> comparator;
    float sigmaFactor = 3.0f;
    int action = 0;
    std::string dumpPrefix;
    std::string stepName;

protected:
    void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                      KELMIRO::utils::ProgressListener* progress) override;
    // Per outlier, the pixel of its cluster whose normal and anisotropy
    // rotation are closest; its own position when the cluster has no other.
    std::vector<SpatialIndex> findClosestMatches(const std::vector<SpatialIndex>& outliers, const FittingData& data,
                                                 const boost::shared_ptr<SampleIndexProvider<T>>& clusters,
                                                 const ClusterInfo& info, StepProgress& progress);
};

// Copies all channels of the normal, anisotropy, colour, lobe, Fresnel,
// sheen and alpha maps from source pixel i to target pixel i.
template <class T>
void copyParameterPixels(const typename FittingStep<T>::FittingData& source,
                         const std::vector<typename SampleIndexProvider<T>::SpatialIndex>& sourcePixels,
                         typename FittingStep<T>::FittingData& target,
                         const std::vector<typename SampleIndexProvider<T>::SpatialIndex>& targetPixels);

extern template class ParameterSpaceStep<float>;
extern template class ParameterSpaceStoreStep<float>;
extern template class ParameterSpaceHandleOutliersStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
