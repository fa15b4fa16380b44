#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/testing/InMemoryInputData.h"

namespace KELMIRO::fitting::testing {

constexpr float sweepDegree = 3.14159265f / 180.0f;

inline std::array<float, 3> normalized(std::array<float, 3> v)
{
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

inline float dot(const std::array<float, 3>& a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A linear light along x at height 1 sweeping over y, seen by a few views of
// a surface point with normal n: a Lambertian part of albedo `albedo` and a
// narrow specular lobe around the half vector.
struct Sweep
{
    std::array<float, 3> normal = normalized({0.06f, -0.03f, 1.0f});
    std::vector<std::array<float, 3>> views;
    float albedo = 0.4f;
    float lobeSigmaDegrees = 2.5f;
    float specular = 3.0f;
    float firstAngle = -20.0f;
    float lastAngle = 75.0f;
    float step = 0.5f;
    float lightLength = 4.0f;
    int lightPoints = 81;
    // Sweep positions of the first view strictly inside (gapFrom, gapTo)
    // are left out, as when a camera misses frames.
    float gapFrom = 0.0f;
    float gapTo = 0.0f;

    int numSteps() const { return static_cast<int>(std::lround((lastAngle - firstAngle) / step)) + 1; }

    // Adds the sweep's samples as area-light integral samples of pixel
    // (px, py) of input (which must announce views.size() · numSteps() area
    // lights) and appends their indices.
    void addTo(InMemoryInputData& input, std::uint64_t px, std::uint64_t py,
               std::vector<svbrdffitting::SampleIndex>& indices) const
    {
        const int steps = numSteps();
        for (std::size_t v = 0; v < views.size(); ++v) {
            for (int k = 0; k < steps; ++k) {
                const float degrees = firstAngle + step * k;
                if (v == 0 && degrees > gapFrom && degrees < gapTo)
                    continue;
                const float angle = (firstAngle + step * k) * sweepDegree;
                const float y = std::tan(angle);
                svbrdffitting::SampleLight light;
                light.area = svbrdffitting::AreaLightGeometry{{-lightLength / 2, y, 1.0f}, {lightLength / 2, y, 1.0f}, {1, 0, 0}};
                float value = 0.0f;
                for (int j = 0; j < lightPoints; ++j) {
                    const float x = -lightLength / 2 + lightLength * j / (lightPoints - 1);
                    const auto l = normalized({x, y, 1.0f});
                    const float w = 1.0f / lightPoints;
                    light.directions.push_back(l);
                    light.intensities.push_back(w);
                    const auto h = normalized({l[0] + views[v][0], l[1] + views[v][1], l[2] + views[v][2]});
                    const float theta = std::acos(std::min(1.0f, dot(h, normal.data()))) / sweepDegree;
                    const float lobe = std::exp(-0.5f * (theta / lobeSigmaDegrees) * (theta / lobeSigmaDegrees));
                    value += w * (albedo / 3.14159265f * std::max(0.0f, dot(l, normal.data())) + specular * lobe);
                }
                const svbrdffitting::SampleIndex index{px, py, v * steps + k, 0, svbrdffitting::Luminance, svbrdffitting::Area};
                InMemoryInputData::Entry e;
                e.view = views[v];
                e.light = std::move(light);
                e.values = {value};
                input.add(index, std::move(e));
                indices.push_back(index);
            }
        }
    }

    brdffitting::BrdfInputSamples pack() const
    {
        InMemoryInputData input(1, 1, 0, views.size() * numSteps());
        std::vector<svbrdffitting::SampleIndex> indices;
        addTo(input, 0, 0, indices);
        brdffitting::BrdfInputSamples samples(0, 0, -1);
        samples.setSamples(input, indices, false);
        return samples;
    }
};

} // namespace KELMIRO::fitting::testing
