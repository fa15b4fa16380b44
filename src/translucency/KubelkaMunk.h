#pragma once

#include <memory>

namespace KELMIRO::translucency::KubelkaMunk {

// Holds what a transmittance computation reuses; one thread at a time.
class TransmittanceComputeBuffer
{
public:
    virtual ~TransmittanceComputeBuffer() = default;
};

// The two Kubelka-Munk coefficients per millimetre.
struct Parameters
{
    double K = 0.0; // absorption
    double S = 0.0; // scattering

    // Of a layer of thickness X over a backing of reflectance Rg.
    double reflectance(double Rg, double X) const;
    // Of a free layer of thickness X by the discretized-flux slab solver
    // (refractive index 1.5); the first form builds a buffer for the call.
    double transmittance(double X, int depthSlabs) const;
    double transmittance(double X, TransmittanceComputeBuffer& buffer) const;
};

std::shared_ptr<TransmittanceComputeBuffer> makeTransmittanceComputeBuffer(int depthSlabs);

} // namespace KELMIRO::translucency::KubelkaMunk
