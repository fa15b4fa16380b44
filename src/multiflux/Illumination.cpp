/*
 * Keeps a source vector with one entry per inside channel and refills it whenever the direction
 * changes.
 */
#include "multiflux/Illumination.h"

namespace KELMIRO::multiflux {

DirectionalIllumination::DirectionalIllumination(std::shared_ptr<const Channels> channels)
    : Illumination(std::move(channels)),
      source_(Eigen::VectorXd::Zero(static_cast<Eigen::Index>(channels_->insideChannels.size())))
{
}

void DirectionalIllumination::setDirection(double theta)
{
    const std::size_t k = channels_->findOutsideChannel(theta);
    // Clearing first removes the entry left by an earlier direction.
    source_.setZero();
    source_[static_cast<Eigen::Index>(k)] = 1.0 - channels_->insideChannels[k].fresnel;
}

} // namespace KELMIRO::multiflux
