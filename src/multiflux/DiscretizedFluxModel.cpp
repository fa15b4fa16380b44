/*
 * Keeps the angular tables for one refractive index and runs the layer solves on them. A
 * constructor fills the tables; a computation given an index first rebuilds them if that index
 * differs, then forms the backing matrix, couples it with the interface reflectance and hands the
 * result to the solver. The table vectors are shared by these steps, so the check for a
 * boundary-table model has to precede a rebuild and the reads.
 */
#include "multiflux/DiscretizedFluxModel.h"

#include "multiflux/DirectionBins.h"
#include "multiflux/FluxTables.h"
#include "multiflux/LayerReflectance.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace KELMIRO::multiflux {

namespace flux_model {

FluxMatrix<double> offsetMatrix(double offset)
{
    FluxMatrix<double> m(1, 1);
    m(0, 0) = offset;
    return m;
}

// Channels are stored as doubles and read by truncation.
std::uint64_t storedChannel(const FluxMatrix<double>& entry)
{
    // 4.9 reads as channel 4. The entry must fit an int, and a negative one would wrap to a huge
    // unsigned channel.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<int>(entry(0, 0))));
}

} // namespace flux_model

// Only type 1 needs its own builder. Types 0 and 2 share the standard tables and part ways later,
// when computeReflectance picks the backing matrix.
DiscretizedFluxModel::DiscretizedFluxModel(int modelType, double refractiveIndex, double reflectanceOffset)
    : modelType_(modelType), refractiveIndex_(refractiveIndex), reflectanceOffset_(reflectanceOffset)
{
    const FluxMatrix<double> offset = flux_model::offsetMatrix(reflectanceOffset);
    if (modelType == kBackingInContactExchanged)
        BuildBoundaryTablesType1(refractiveIndex, offset, layerMatrices_, geometryMatrices_);
    else
        BuildBoundaryTables(refractiveIndex, offset, layerMatrices_, geometryMatrices_);
}

DiscretizedFluxModel::DiscretizedFluxModel(int modelType, double refractiveIndex)
    : modelType_(modelType), refractiveIndex_(refractiveIndex), reflectanceOffset_(0.0)
{
    BuildPlateletTables(layerMatrices_, geometryMatrices_, plateletMatrices_, auxiliaryMatrices_, refractiveIndex);
}

void DiscretizedFluxModel::refreshTables(double refractiveIndex, TableVariant variant)
{
    // The comparison is exact, and NaN differs from everything, so it reaches the builder. An
    // equal index returns before the variant is looked at: tables of the other variant stay in
    // place.
    if (refractiveIndex == refractiveIndex_)
        return;
    const FluxMatrix<double> offset = flux_model::offsetMatrix(reflectanceOffset_);
    if (variant == TableVariant::Type1)
        BuildBoundaryTablesType1(refractiveIndex, offset, layerMatrices_, geometryMatrices_);
    else
        BuildBoundaryTables(refractiveIndex, offset, layerMatrices_, geometryMatrices_);
    refractiveIndex_ = refractiveIndex;
}

// A rebuild would replace the platelet layer tables by boundary tables of
// another layout, and the reads below would take the wrong entries.
void DiscretizedFluxModel::requireBoundaryTables(const char* operation) const
{
    if (isPlateletModel())
        throw std::logic_error(std::string(operation) + " needs a boundary-table model, not a platelet model");
}

double DiscretizedFluxModel::computeReflectance(const FluxLayerParameters& parameters, double refractiveIndex)
{
    // Checked here as well as in the const overload, because the refresh would already have
    // overwritten platelet tables by then.
    requireBoundaryTables("computeReflectance");
    refreshTables(refractiveIndex, TableVariant::Standard);
    return computeReflectance(parameters);
}

double DiscretizedFluxModel::computeReflectance(const FluxLayerParameters& parameters) const
{
    requireBoundaryTables("computeReflectance");
    const FluxMatrix<double>& w = layerMatrices_[0];
    const FluxMatrix<double>& mu = layerMatrices_[1];
    const FluxMatrix<double>& r = layerMatrices_[2];
    // The 0.0 is the specular share, so the backing reflects diffusely in both cases.
    const FluxMatrix<double> bottom = modelType_ > 1
                                          ? CoveredBackingMatrix(parameters.backingAlbedo, 0.0, w, mu, r)
                                          : BackingMatrix(parameters.backingAlbedo, 0.0, w, mu);
    const FluxMatrix<double> k = BuildBoundaryCoupling(r.cols(), r, bottom);
    // A negative offset in the last argument makes the solver return the total reflectance instead
    // of a directional factor.
    return SolveReflectance(parameters.absorptionDepth, parameters.scatteringDepth, mu, r, layerMatrices_[3], k,
                            geometryMatrices_[0], flux_model::storedChannel(geometryMatrices_[1]),
                            flux_model::storedChannel(geometryMatrices_[2]), geometryMatrices_[3](0, 0));
}

std::vector<double> DiscretizedFluxModel::computeReflectionTransmission(const FluxLayerParameters& parameters,
                                                                        double refractiveIndex)
{
    requireBoundaryTables("computeReflectionTransmission");
    refreshTables(refractiveIndex, TableVariant::Standard);
    const FluxMatrix<double>& w = layerMatrices_[0];
    const FluxMatrix<double>& mu = layerMatrices_[1];
    const FluxMatrix<double>& r = layerMatrices_[2];
    // The covered backing is used whatever the model type. k1 carries the caller's albedo, while
    // k2 has a black backing and so keeps only the interface's own reflection; at albedo 0 the two
    // are equal.
    const FluxMatrix<double> k1 =
        BuildBoundaryCoupling(r.cols(), r, CoveredBackingMatrix(parameters.backingAlbedo, 0.0, w, mu, r));
    const FluxMatrix<double> k2 = BuildBoundaryCoupling(r.cols(), r, CoveredBackingMatrix(0.0, 0.0, w, mu, r));
    return SolveReflectionTransmission(parameters.absorptionDepth, parameters.scatteringDepth, mu, r,
                                       layerMatrices_[3], k1, k2, geometryMatrices_[0],
                                       flux_model::storedChannel(geometryMatrices_[1]));
}

} // namespace KELMIRO::multiflux
