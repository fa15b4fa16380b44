#include "translucency/KubelkaMunk.h"

#include "multiflux/DiscretizedFluxModel.h"

#include <cmath>

namespace KELMIRO::translucency {

namespace {

constexpr double kSlabIndex = 1.5;

} // namespace

class TransmittanceComputeBufferImpl : public KubelkaMunk::TransmittanceComputeBuffer
{
public:
    explicit TransmittanceComputeBufferImpl(int depthSlabs)
        : model(multiflux::DiscretizedFluxModel::kBackingBehindInterface, kSlabIndex, 0.0)
        , depthSlabs(depthSlabs)
    {
    }

    multiflux::DiscretizedFluxModel model;
    // Kept with the buffer; the slab solver does not depend on it.
    int depthSlabs;
};

namespace KubelkaMunk {

double Parameters::reflectance(double Rg, double X) const
{
    if (S < 1e-6)
        return Rg * std::exp(-2.0 * K * X);
    if (K < 1e-6) {
        const double c = S * X * (1.0 - Rg);
        return (Rg + c) / (1.0 + c);
    }
    const double a = 1.0 + K / S;
    const double rInf = a - std::sqrt(a * a - 1.0);
    const double e = std::exp(S * X * (1.0 / rInf - rInf)) * (Rg - 1.0 / rInf);
    return ((Rg - rInf) / rInf - e * rInf) / (Rg - rInf - e);
}

double Parameters::transmittance(double X, int depthSlabs) const
{
    TransmittanceComputeBufferImpl buffer(depthSlabs);
    return transmittance(X, buffer);
}

double Parameters::transmittance(double X, TransmittanceComputeBuffer& buffer) const
{
    auto& impl = static_cast<TransmittanceComputeBufferImpl&>(buffer);
    multiflux::FluxLayerParameters layer;
    layer.backingAlbedo = 0.0;
    // The same material as the start values the fit makes of K and S
    // (sigma_a = K / 2, sigma_s = S / 0.75); S * X alone would model a slab
    // that scatters only three quarters as much.
    layer.absorptionDepth = K * X / 2.0;
    layer.scatteringDepth = S * X / 0.75;
    return impl.model.computeReflectionTransmission(layer, kSlabIndex)[1];
}

std::shared_ptr<TransmittanceComputeBuffer> makeTransmittanceComputeBuffer(int depthSlabs)
{
    return std::make_shared<TransmittanceComputeBufferImpl>(depthSlabs);
}

} // namespace KubelkaMunk

} // namespace KELMIRO::translucency
