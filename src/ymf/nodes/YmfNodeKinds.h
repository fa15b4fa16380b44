#pragma once

namespace ymf {

// The kind every representation class reports; callers that index the
// semantic tables use the plain number.
enum class RepresentationKind : int {
    CarPaint = 0,
    Svbrdf = 1,
    Layered = 2,
    DiffuseModel = 3,
    SpecularModel = 4,
    TransmissionModel = 5,
    TabulatedBrdf = 6,
    FlakesBtf = 7,
    ClearCoatFilter = 8,
    TransparencyFilter = 9,
    DisplacementFilter = 10,
    AdditionOperator = 11,
    MultiplicationOperator = 12,
    SubtractionOperator = 13,
    DivisionOperator = 14,
    LayeringOperator = 15,
    Volumetric = 16,
    DecorrelatedFullMatrixFactorization = 17,
    DecorrelatedPerViewFactorization = 18,
    DiffuseEnergyCompensationModel = 19,
    SpecularEnergyCompensationModel = 20,
    SheenEnergyCompensationModel = 21,
    SheenModel = 22,
    Other = 23,
};

// The kind every resource class reports.
enum class ResourceKind : int {
    Collection = -1,
    Enumeration = 0,
    Data = 1,
    MipMap = 2,
    Uniform = 3,
    TrichromaticColor = 4,
    Spectrum = 5,
};

} // namespace ymf
