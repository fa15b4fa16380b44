/*
 * Fills the reflection matrix once at construction from the inside channels' Fresnel values;
 * off-diagonal elements stay zero because a flat surface keeps each channel's angle.
 */
#include "multiflux/BoundaryCondition.h"

namespace KELMIRO::multiflux {

SmoothFresnelBoundary::SmoothFresnelBoundary(std::shared_ptr<const Channels> channels)
    : BoundaryCondition(std::move(channels))
{
    const auto half = static_cast<Eigen::Index>(channels_->insideChannels.size() / 2);
    matrix_ = Eigen::MatrixXd::Zero(half, half);
    for (Eigen::Index i = 0; i < half; ++i)
        matrix_(i, i) = channels_->insideChannels[static_cast<std::size_t>(i)].fresnel;
}

} // namespace KELMIRO::multiflux
