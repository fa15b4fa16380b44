#pragma once

#include "multiflux/FluxMatrix.h"

#include <span>
#include <vector>

namespace KELMIRO::multiflux {

// One spectral channel of a homogeneous layer on its backing. The depths
// are coefficient times thickness, so the layer spans optical depth 0 to 1.
struct FluxLayerParameters
{
    double backingAlbedo = 0.0;
    double absorptionDepth = 0.0;
    double scatteringDepth = 0.0;
};

// A homogeneous scattering layer seen through a measuring geometry, with
// the angular tables of the discretized-flux solver for one refractive
// index. The boundary-table model serves the reflectance and transmittance
// computations; the platelet model the platelet reflectances.
//
// No lock: computations that find the refractive index unchanged only read
// the model and may overlap; a computation with another index rebuilds the
// tables and must not overlap any other call. Bring the tables to the index
// in use (computeReflectance with that index) before sharing the model
// between threads.
class DiscretizedFluxModel
{
public:
    // 0: the backing touches the layer (bare backing); 1: as 0 with the
    // illumination and viewing channels exchanged; 2: the backing lies
    // behind the layer's smooth bottom interface (covered backing).
    static constexpr int kBackingInContact = 0;
    static constexpr int kBackingInContactExchanged = 1;
    static constexpr int kBackingBehindInterface = 2;

    // Boundary-table model. A negative reflectance offset selects the total
    // reflectance; otherwise the directional reflectance factor plus the
    // offset.
    DiscretizedFluxModel(int modelType, double refractiveIndex, double reflectanceOffset);
    // Platelet model (its reflectance offset is 0 and never read).
    DiscretizedFluxModel(int modelType, double refractiveIndex);

    // Reflectance of the layer on its backing; the first overload rebuilds
    // the tables (standard variant) when the index differs from the stored
    // one or either is NaN.
    double computeReflectance(const FluxLayerParameters& parameters, double refractiveIndex);
    double computeReflectance(const FluxLayerParameters& parameters) const;

    // [total reflectance, total transmittance] of the layer over a covered
    // backing of the given albedo (0: the light leaving the bottom is
    // transmitted); rebuilds the tables like computeReflectance.
    std::vector<double> computeReflectionTransmission(const FluxLayerParameters& parameters, double refractiveIndex);

    // Platelet model: the directional reflectance factor of every
    // measurement geometry of the tables, then the total reflectance
    // (1 x (G + 1)), for one layer of the parameters [backing albedo,
    // absorption, isotropic scattering, s_1 .. s_K] with its K platelet
    // components at the given table positions. Channels beyond the white
    // reference are lowered in the tables.
    FluxMatrix<double> computePlateletReflectances(std::span<const double> parameters,
                                                   std::span<const double> positions, int componentCount);
    // The same for two stacked layers of thicknesses t1 and t2 (1 x G); the
    // backing albedo is the first layer's.
    FluxMatrix<double> computeTwoLayerPlateletReflectances(double t1, double t2, std::span<const double> parameters1,
                                                           std::span<const double> parameters2,
                                                           std::span<const double> positions1,
                                                           std::span<const double> positions2, int componentCount1,
                                                           int componentCount2);

    // Boundary-table model: reflectance of a coating over a backing of
    // reflectance b, with refractive index n (tables rebuilt with the type-1
    // variant when it changes). Components 1 (absorption c, scattering d)
    // and 2 (e, f): on the covered share l of the area two layers, the upper
    // holding the share 1 - g of component 1 (coefficients spread by +-h),
    // the lower the rest of component 1 with component 2; elsewhere one
    // layer of component 2 only.
    double computeBackedReflectance(double n, double b, double c, double d, double e, double f, double g, double h,
                                    double l);

    int modelType() const noexcept { return modelType_; }
    double refractiveIndex() const noexcept { return refractiveIndex_; }
    double reflectanceOffset() const noexcept { return reflectanceOffset_; }
    bool isPlateletModel() const noexcept { return !plateletMatrices_.empty(); }

    // Boundary-table model: [w, mu, R, P] and [white reference,
    // illumination channel, viewing channel, offset]. Platelet model: the
    // 5 layer and 9 geometry tables of the platelet builder.
    const std::vector<FluxMatrix<double>>& layerMatrices() const noexcept { return layerMatrices_; }
    const std::vector<FluxMatrix<double>>& geometryMatrices() const noexcept { return geometryMatrices_; }
    // The 41 tabulated platelet scattering matrices and the six auxiliary
    // tables (platelet model only).
    const std::vector<FluxMatrix<double>>& plateletMatrices() const noexcept { return plateletMatrices_; }
    const std::vector<FluxMatrix<double>>& auxiliaryMatrices() const noexcept { return auxiliaryMatrices_; }

private:
    enum class TableVariant { Standard, Type1 };

    // The index is stored only once the new tables are complete, so a
    // failed rebuild leaves index and tables consistent.
    void refreshTables(double refractiveIndex, TableVariant variant);
    void requireBoundaryTables(const char* operation) const;
    void requirePlateletTables(const char* operation) const;

    int modelType_;
    double refractiveIndex_;
    double reflectanceOffset_;
    std::vector<FluxMatrix<double>> layerMatrices_;
    std::vector<FluxMatrix<double>> geometryMatrices_;
    std::vector<FluxMatrix<double>> plateletMatrices_;
    std::vector<FluxMatrix<double>> auxiliaryMatrices_;
};

} // namespace KELMIRO::multiflux
