#pragma once

#include "multiflux/Channels.h"

#include <Eigen/Core>

#include <memory>
#include <utility>

namespace KELMIRO::multiflux {

// What a slab surface reflects back into the slab. The H x H matrix is
// indexed by hemisphere index m, standing for inside channel m (down) and
// its mirror N-1-m (up); element (r, m) is the share of the flux arriving
// in index m that is reflected into index r.
class BoundaryCondition {
public:
    explicit BoundaryCondition(std::shared_ptr<const Channels> channels) : channels_(std::move(channels)) {}
    virtual ~BoundaryCondition() = default;

    virtual const Eigen::MatrixXd& matrix() const = 0;

protected:
    std::shared_ptr<const Channels> channels_;
};

// An optically flat surface: each channel is reflected into its mirror with
// the channel's averaged Fresnel reflectance.
class SmoothFresnelBoundary : public BoundaryCondition {
public:
    explicit SmoothFresnelBoundary(std::shared_ptr<const Channels> channels);

    const Eigen::MatrixXd& matrix() const override { return matrix_; }

private:
    Eigen::MatrixXd matrix_;
};

} // namespace KELMIRO::multiflux
