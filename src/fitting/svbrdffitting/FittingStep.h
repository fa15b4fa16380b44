#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/ParameterMaps.h"
#include "fitting/svbrdffitting/SvbrdfInputData.h"
#include "utils/Texture.h"

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::fitting::utils {
class FittingStatistics;
}

namespace KELMIRO::fitting::svbrdffitting {

// One whole-texture step of an SVBRDF fit. Steps are made with make_shared
// of their concrete class and held by shared pointer to this interface,
// whose deleter destroys the concrete class; hence no virtual destructor.
template <class T>
class FittingStep
{
public:
    using TexturePtr = boost::shared_ptr<KELMIRO::utils::Texture<T>>;

    // The per-texel parameter maps every step of a fit works on.
    using FittingData = ParameterMaps<T>;

    // Runs the step: execInternal with the same arguments.
    virtual void exec(SvbrdfInputData<T>& input, FittingData& data, KELMIRO::utils::ProgressListener* progress);
    virtual fitting::utils::FittingStatistics& statistics() = 0;

protected:
    FittingStep() = default;
    FittingStep(const FittingStep&) = default;
    FittingStep& operator=(const FittingStep&) = default;
    ~FittingStep() = default;

    virtual void execInternal(SvbrdfInputData<T>& input, FittingData& data,
                              KELMIRO::utils::ProgressListener* progress) = 0;
};

extern template class FittingStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
