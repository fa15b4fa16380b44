#pragma once

#include "multiflux/Channels.h"

#include <Eigen/Core>

#include <memory>
#include <utility>

namespace KELMIRO::multiflux {

// Flux injected into the boundary equations: entries 0 .. H-1 at the top
// surface into inside channels 0 .. H-1, entries H .. N-1 at the bottom.
class Illumination {
public:
    explicit Illumination(std::shared_ptr<const Channels> channels) : channels_(std::move(channels)) {}
    virtual ~Illumination() = default;

    virtual const Eigen::VectorXd& sourceVector() const = 0;

protected:
    std::shared_ptr<const Channels> channels_;
};

// Unit flux from one outside direction onto the top surface. An engine
// copies the source vector when it is built, so the direction must be set
// before and later changes do not reach it.
class DirectionalIllumination : public Illumination {
public:
    explicit DirectionalIllumination(std::shared_ptr<const Channels> channels);

    const Eigen::VectorXd& sourceVector() const override { return source_; }

    // theta: polar angle outside the medium, radians. Only the inside channel
    // that the direction refracts into receives flux, 1 - its fresnel; an
    // angle in no outside channel selects the last one, which lies beyond
    // the critical angle for any n above about 1.0098 and so injects nothing.
    void setDirection(double theta);

private:
    Eigen::VectorXd source_;
};

} // namespace KELMIRO::multiflux
