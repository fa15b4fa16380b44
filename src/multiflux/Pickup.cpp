/*
 * Sums each mode's amplitude at a surface times its eigenvector to get the channel fluxes arriving
 * there.
 */
#include "multiflux/Pickup.h"

#include <cmath>

namespace KELMIRO::multiflux {

DirectionalPickup::DirectionalPickup(std::shared_ptr<const Channels> channels) : Pickup(std::move(channels)) {}

std::size_t DirectionalPickup::outputCount() const
{
    return channels_->insideChannels.size();
}

void DirectionalPickup::evaluate(const Eigen::VectorXd& lambda, const Eigen::MatrixXd& V, const Eigen::VectorXd& x,
                                 double thickness, double* out) const
{
    const Eigen::Index n = V.rows();
    const Eigen::Index h = n / 2;
    for (Eigen::Index i = 0; i < n; ++i)
        out[i] = 0.0;
    for (Eigen::Index k = 0; k < n; ++k) {
        // The mode's amplitude at the top and at the bottom surface.
        double atTop = x[k];
        double atBottom = x[k];
        // x_k is already the amplitude at one surface, so only the other needs a factor. For d =
        // 10, lambda = 4 gives e^-40 at the top and lambda = 2 gives e^20 at the bottom; no
        // exponent exceeds 30.
        if (isRescaledMode(lambda[k], thickness))
            atTop *= std::exp(-thickness * lambda[k]);
        else
            atBottom *= std::exp(thickness * lambda[k]);
        for (Eigen::Index i = 0; i < h; ++i) {
            out[i] += V(h + i, k) * atTop;
            out[h + i] += V(i, k) * atBottom;
        }
    }
}

} // namespace KELMIRO::multiflux
