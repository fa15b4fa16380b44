// Writes the albedo tables of the energy-preserving GGX models ("ggx") or of
// the Charlie sheen lobe ("sheen") as a C++ source to standard output (the
// build target brdf_albedo_tables refreshes src/brdf/GGXAlbedoTables.cpp and
// src/brdf/CharlieSheenAlbedoTable.cpp with it).
//
// The lobe is the single-scattering GGX lobe with height-correlated Smith
// shadowing. Table axes are sampled at cell centres (i + 0.5) / N. The
// directional albedo integrates over the light hemisphere by sampling the
// visible normals of the view (Heitz 2018) on a Hammersley point set, where
// the weight of a sample is G2 / G1(view). The Fresnel tables hold the
// Schlick-weighted single scattering plus the multiple-scattering term of
// the models at specular amount 1, whose integral over the light hemisphere
// is (1 - E(view)) Fms.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int samplesPerDirection = 1 << 14;
constexpr int averageSteps = 256;

struct Albedo
{
    double plain;   // integral of f cos without Fresnel
    double schlick; // integral of f cos (1 - v.h)^5
};

double radicalInverse(std::uint32_t bits)
{
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return double(bits) * 2.3283064365386963e-10;
}

double lambda(double alpha, double mu)
{
    const double tan2 = (1.0 - mu * mu) / (mu * mu);
    return 0.5 * (std::sqrt(1.0 + alpha * alpha * tan2) - 1.0);
}

Albedo directionalAlbedo(double alpha, double mu)
{
    const double v[3] = {std::sqrt(std::max(0.0, 1.0 - mu * mu)), 0.0, mu};
    // Stretched view of the visible-normal sampling.
    double vh[3] = {alpha * v[0], alpha * v[1], v[2]};
    const double vl = std::sqrt(vh[0] * vh[0] + vh[1] * vh[1] + vh[2] * vh[2]);
    for (double& x : vh)
        x /= vl;
    const double lensq = vh[0] * vh[0] + vh[1] * vh[1];
    double t1[3] = {1.0, 0.0, 0.0};
    if (lensq > 0.0) {
        const double inv = 1.0 / std::sqrt(lensq);
        t1[0] = -vh[1] * inv;
        t1[1] = vh[0] * inv;
        t1[2] = 0.0;
    }
    const double t2[3] = {vh[1] * t1[2] - vh[2] * t1[1], vh[2] * t1[0] - vh[0] * t1[2],
                          vh[0] * t1[1] - vh[1] * t1[0]};
    const double lambdaView = lambda(alpha, mu);

    Albedo sum{0.0, 0.0};
    for (int i = 0; i < samplesPerDirection; ++i) {
        const double u1 = (i + 0.5) / samplesPerDirection;
        const double u2 = radicalInverse(std::uint32_t(i));
        const double r = std::sqrt(u1);
        const double phi = 2.0 * pi * u2;
        const double p1 = r * std::cos(phi);
        double p2 = r * std::sin(phi);
        const double s = 0.5 * (1.0 + vh[2]);
        p2 = (1.0 - s) * std::sqrt(std::max(0.0, 1.0 - p1 * p1)) + s * p2;
        const double pz = std::sqrt(std::max(0.0, 1.0 - p1 * p1 - p2 * p2));
        double m[3];
        for (int k = 0; k < 3; ++k)
            m[k] = p1 * t1[k] + p2 * t2[k] + pz * vh[k];
        double h[3] = {alpha * m[0], alpha * m[1], std::max(0.0, m[2])};
        const double hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        if (hl <= 0.0)
            continue;
        for (double& x : h)
            x /= hl;
        const double vDotH = v[0] * h[0] + v[1] * h[1] + v[2] * h[2];
        const double lz = 2.0 * vDotH * h[2] - v[2];
        if (lz <= 0.0 || vDotH <= 0.0)
            continue;
        // G2 / G1(view) of the height-correlated form.
        const double w = (1.0 + lambdaView) / (1.0 + lambdaView + lambda(alpha, lz));
        const double q = 1.0 - vDotH;
        sum.plain += w;
        sum.schlick += w * q * q * q * q * q;
    }
    sum.plain /= samplesPerDirection;
    sum.schlick /= samplesPerDirection;
    return sum;
}

double favg(double f0)
{
    return std::min(1.0, 0.952381 * f0 + 0.047619);
}

// Multiple-scattering Fresnel scale of the models at specular amount 1.
double fresnelScale(double f0, double g)
{
    const double f = favg(f0);
    const double denominator = 1.0 - f * g;
    return denominator < 1e-5 ? 0.0 : f * f * (1.0 - g) / denominator;
}

struct Row
{
    std::vector<Albedo> directional; // at mu = (j + 0.5) / n
    std::vector<Albedo> average;     // at mu = (k + 0.5) / averageSteps
    double averagePlain = 0.0;
};

Row computeRow(double s, int n)
{
    const double alpha = s * s;
    Row row;
    for (int j = 0; j < n; ++j)
        row.directional.push_back(directionalAlbedo(alpha, (j + 0.5) / n));
    for (int k = 0; k < averageSteps; ++k) {
        const double mu = (k + 0.5) / averageSteps;
        row.average.push_back(directionalAlbedo(alpha, mu));
        row.averagePlain += 2.0 * row.average.back().plain * mu / averageSteps;
    }
    return row;
}

// Directional albedo with Fresnel and the multiple-scattering term.
double withFresnel(const Albedo& a, double f0, double g)
{
    const double single = f0 * a.plain + (1.0 - f0) * a.schlick;
    const double multiple = g < 1e-5 ? 0.0 : (1.0 - a.plain) * fresnelScale(f0, g);
    return single + multiple;
}

void printTable(const char* name, const char* size, const std::vector<double>& values)
{
    std::printf("const float %s[%s] = {\n", name, size);
    for (std::size_t i = 0; i < values.size(); ++i)
        std::printf("%s%.7ff,%s", i % 8 == 0 ? "    " : " ", values[i], i % 8 == 7 ? "\n" : "");
    std::printf("};\n\n");
}

// The Charlie sheen lobe: D = sin(h)^(1/r) (2 + 1/r) / (2 pi) with the
// shadowing of the Estevez-Kulla fit, integrated over the light hemisphere
// on a regular grid of solid angle. Rows of roughness ((i + 0.5) / 16)^2, at
// least the smallest sheen roughness 0.07; columns of mu = (j + 0.5) / 16.
double sheenLambdaFit(double x, double r)
{
    const double t = (1.0 - r) * (1.0 - r), u = 1.0 - t;
    const double a = 21.5473 * u + 25.3245 * t, b = 3.82987 * u + 3.32435 * t, c = 0.19823 * u + 0.16801 * t;
    const double d = -1.9776 * u - 1.27393 * t, e = -4.32054 * u - 4.85967 * t;
    x = std::clamp(x, 0.0, 1.0);
    return a / (1.0 + b * std::pow(x, c)) + d * x + e;
}

double sheenLambda(double mu, double r)
{
    return mu < 0.5 ? std::exp(sheenLambdaFit(mu, r)) : std::exp(2.0 * sheenLambdaFit(0.5, r) - sheenLambdaFit(1.0 - mu, r));
}

double sheenAlbedo(double r, double mu)
{
    constexpr int steps = 1024;
    const double v[3] = {std::sqrt(1.0 - mu * mu), 0.0, mu};
    double sum = 0.0;
    for (int i = 0; i < steps; ++i) {
        const double cl = (i + 0.5) / steps;
        const double sl = std::sqrt(1.0 - cl * cl);
        const double shadowing = 1.0 / (1.0 + sheenLambda(mu, r) + sheenLambda(cl, r));
        for (int j = 0; j < steps; ++j) {
            const double phi = 2.0 * pi * (j + 0.5) / steps;
            const double h[3] = {sl * std::cos(phi) + v[0], sl * std::sin(phi) + v[1], cl + v[2]};
            const double nh = std::clamp(h[2] / std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]), 0.0, 1.0);
            const double distribution = std::pow(std::sqrt(1.0 - nh * nh), 1.0 / r) * (2.0 + 1.0 / r) / (2.0 * pi);
            sum += distribution * shadowing / (4.0 * mu);
        }
    }
    return sum * 2.0 * pi / (double(steps) * steps);
}

int writeSheenTable()
{
    std::vector<double> table;
    for (int i = 0; i < 16; ++i) {
        const double r = std::max(0.07, std::pow((i + 0.5) / 16, 2.0));
        for (int j = 0; j < 16; ++j)
            table.push_back(sheenAlbedo(r, (j + 0.5) / 16));
    }
    std::printf("// Generated by src/brdf/tools/GenerateGGXAlbedoTables.cpp sheen (target brdf_albedo_tables).\n"
                "// Do not edit.\n\n"
                "#include \"brdf/detail/CharlieSheenAlbedoTable.h\"\n\n"
                "namespace KELMIRO::brdf::detail {\n\n"
                "const CharlieSheenAlbedoTable charlieSheenAlbedoTable = {16, 16, {\n");
    for (std::size_t i = 0; i < table.size(); ++i)
        std::printf("%s%.7ff,%s", i % 8 == 0 ? "    " : " ", table[i], i % 8 == 7 ? "\n" : "");
    std::printf("}};\n\n} // namespace KELMIRO::brdf::detail\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "sheen") == 0)
        return writeSheenTable();

    std::vector<double> albedo, average;
    for (int i = 0; i < 32; ++i) {
        const Row row = computeRow((i + 0.5) / 32, 32);
        for (const Albedo& a : row.directional)
            albedo.push_back(a.plain);
        average.push_back(row.averagePlain);
    }

    std::vector<double> fresnelAlbedo(16 * 16 * 16), fresnelAverage(16 * 16);
    for (int j = 0; j < 16; ++j) {
        const Row row = computeRow((j + 0.5) / 16, 16);
        const double g = 1.0 - std::min(1.0, row.averagePlain);
        for (int i = 0; i < 16; ++i) {
            const double f0 = (i + 0.5) / 16;
            for (int k = 0; k < 16; ++k)
                fresnelAlbedo[(i * 16 + j) * 16 + k] = withFresnel(row.directional[k], f0, g);
            double sum = 0.0;
            for (int k = 0; k < averageSteps; ++k)
                sum += 2.0 * withFresnel(row.average[k], f0, g) * ((k + 0.5) / averageSteps) / averageSteps;
            fresnelAverage[i * 16 + j] = sum;
        }
    }

    std::printf("// Generated by src/brdf/tools/GenerateGGXAlbedoTables.cpp (target brdf_albedo_tables).\n"
                "// Do not edit.\n\n"
                "#include \"brdf/detail/GGXAlbedoTables.h\"\n\n"
                "namespace KELMIRO::brdf::detail {\n\n");
    printTable("ggxAlbedoTable", "32 * 32", albedo);
    printTable("ggxAverageAlbedoTable", "32", average);
    printTable("ggxFresnelAlbedoTable", "16 * 16 * 16", fresnelAlbedo);
    printTable("ggxFresnelAverageAlbedoTable", "16 * 16", fresnelAverage);
    std::printf("} // namespace KELMIRO::brdf::detail\n");
    return 0;
}
