/*
 * Serves the SvbrdfInputData interface from a hash map of entries that the caller fills with add
 * before anything reads it. Storing, flagging and reading reduce a SampleIndex to one common key,
 * so they agree on which sample is meant. Image size and sample counts come from the constructor,
 * not from the entries, and bound what isValidSample accepts. Calls that would modify the input,
 * clear coats and sample clearing, leave the entries as they are and are only recorded for
 * inspection afterwards.
 */
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "fitting/svbrdffitting/SvbrdfInputData.h"

namespace KELMIRO::fitting::testing {

// A sample source held in memory: samples are added one by one; what the
// source announces for a sample (light directions, channels) can be made to
// differ from what it delivers, as a faulty source would.
class InMemoryInputData final : public svbrdffitting::SvbrdfInputData<float>
{
public:
    using SampleIndex = svbrdffitting::SampleIndex;

    struct Entry
    {
        std::array<float, 3> view{0.0f, 0.0f, 1.0f};
        svbrdffitting::SampleLight light;
        std::vector<float> values;
        float weight = 1.0f;
        boost::shared_ptr<const ymf::resource::ColorSpec> colorSpec;
        // Unset, the announced counts follow the sizes of light.directions and values. Set, they
        // win, even when 0: three values with announcedChannels 4 report 4 channels while
        // getRadiance still delivers 3.
        std::optional<std::uint64_t> announcedLights;
        std::optional<std::uint64_t> announcedChannels;
    };

    // The light counts are limits on sample numbers, so they have to cover the highest number
    // added plus one; add does not raise them.
    InMemoryInputData(std::uint64_t width, std::uint64_t height, std::uint64_t pointLights,
                      std::uint64_t areaLights)
        : width(width), height(height), pointLights(pointLights), areaLights(areaLights)
    {
    }

    // A point light from direction l with intensity 1.
    static svbrdffitting::SampleLight pointLight(std::array<float, 3> l)
    {
        svbrdffitting::SampleLight light;
        light.directions = {l};
        light.intensities = {1.0f};
        return light;
    }

    // A second add under the same key replaces the entry. Nothing is checked against the image
    // size or the light counts here: an entry outside them is stored, yet isValidSample rejects
    // it. The returned reference stays usable after further adds, since an unordered_map does not
    // move its elements when it rehashes.
    Entry& add(const SampleIndex& index, Entry entry) { return entries[key(index)] = std::move(entry); }

    // A clear coat put on a pixel, in the order of the calls.
    struct AppliedCoat
    {
        svbrdffitting::Pixel pixel;
        std::array<float, 3> normal;
        float ior;
    };
    std::vector<AppliedCoat> coats;
    void applyClearCoat(std::uint64_t x, std::uint64_t y, const float* normal, float ior,
                        std::vector<float>&) override
    {
        // Three floats are read from normal and copied, so the caller's buffer may go away
        // afterwards. The values vector is left untouched.
        coats.push_back({{x, y}, {normal[0], normal[1], normal[2]}, ior});
    }

    std::uint64_t getWidth() const override { return width; }
    std::uint64_t getHeight() const override { return height; }
    std::uint64_t getNumSamples(std::int32_t lightType) const override
    {
        // Any means the point lights alone; area lights are counted only when asked for by Area.
        if (lightType == svbrdffitting::Any || lightType == svbrdffitting::Point)
            return pointLights;
        if (lightType == svbrdffitting::Area)
            return areaLights;
        throw std::runtime_error("invalid light type");
    }
    std::uint64_t getNumSubSamples() const override { return 1; }
    // The distinct sample numbers of the light type that some pixel has a
    // value of the colour type for (any colour type for Unspecific).
    std::uint64_t countSamples(std::int32_t colorType, std::int32_t lightType, bool excludeFlagged) const override
    {
        // Called only for its exception: an invalid light type must throw here too, rather than
        // match no entry and return 0.
        getNumSamples(lightType);
        const std::int32_t type = lightType == svbrdffitting::Any ? svbrdffitting::Point : lightType;
        // A set, because the same sample number usually occurs at many pixels: number 3 stored at
        // two pixels counts once.
        std::set<std::uint64_t> found;
        for (const auto& [k, e] : entries) {
            if (std::get<4>(k) != type || (colorType != svbrdffitting::Unspecific && std::get<3>(k) != colorType))
                continue;
            // Flags belong to a full key, so a number flagged at one pixel still counts if another
            // pixel holds it unflagged.
            if (excludeFlagged && flaggedSamples.count(k) > 0)
                continue;
            found.insert(std::get<2>(k));
        }
        return found.size();
    }
    std::optional<std::vector<float>> getWavelengths() const override { return wavelengths; }
    void getSpectralResponse(std::int32_t colorType, Eigen::MatrixXd& response) const override
    {
        switch (colorType) {
        case svbrdffitting::Spectral:
            if (!wavelengths)
                throw std::runtime_error("cannot obtain spectral response for the given color type");
            // One column of equal weights that sum to 1: with 4 wavelengths each weight is 0.25,
            // so the response to a spectrum is its mean.
            response = Eigen::MatrixXd::Constant(static_cast<Eigen::Index>(wavelengths->size()), 1,
                                                 1.0 / static_cast<double>(wavelengths->size()));
            return;
        case svbrdffitting::Trichromatic:
            response = Eigen::MatrixXd(3, 1);
            // Picks the second of the three channels and ignores the others.
            response << 0.0, 1.0, 0.0;
            return;
        case svbrdffitting::Luminance:
            response = Eigen::MatrixXd::Constant(1, 1, 1.0);
            return;
        case svbrdffitting::Unspecific:
            throw std::runtime_error("cannot obtain spectral response for unspecific color type");
        default:
            throw std::runtime_error("invalid color type");
        }
    }
    bool isValidSample(const SampleIndex& index, int kindMask) const override
    {
        // The order matters: inside the image, getNumSamples throws for an unknown light type,
        // while a pixel outside returns false before that call is reached.
        if (index.x >= width || index.y >= height || index.sample >= getNumSamples(index.lightType) ||
            index.subSample != 0)
            return false;
        // A mask of 0 accepts every kind; otherwise bit 0 must be set. Mask 2 is refused, mask 3
        // goes on to the look-up.
        if (kindMask != 0 && (kindMask & 1) == 0)
            return false;
        return entries.count(key(index)) > 0;
    }
    std::uint64_t getNumLightDirections(const SampleIndex& index) const override
    {
        const Entry& e = entry(index);
        return e.announcedLights.value_or(e.light.directions.size());
    }
    std::uint64_t getNumChannels(const SampleIndex& index) const override
    {
        const Entry& e = entry(index);
        return e.announcedChannels.value_or(e.values.size());
    }
    void getViewDirection(const SampleIndex& index, float* direction) const override
    {
        std::copy_n(entry(index).view.data(), 3, direction);
    }
    void getLight(const SampleIndex& index, svbrdffitting::SampleLight& light) const override
    {
        light = entry(index).light;
    }
    void getRadiance(const SampleIndex& index, std::vector<float>& values) const override
    {
        values = entry(index).values;
    }
    boost::shared_ptr<const ymf::resource::ColorSpec> getColorSpec(const SampleIndex& index) const override
    {
        return entry(index).colorSpec;
    }
    float getSampleWeight(const SampleIndex& index) const override { return entry(index).weight; }
    std::shared_ptr<const vk::Image<float>> getMask() const override { return mask; }
    std::optional<std::vector<float>> getAuxiliaryVector() const override { return std::nullopt; }
    bool hasAuxiliaryFeatureA() const override { return false; }
    bool hasAuxiliaryFeatureB() const override { return false; }
    bool hasAuxiliaryFeatureC() const override { return false; }
    bool checkCapability(float, std::int32_t) const override { return false; }
    bool isPixelFlagged(const svbrdffitting::Pixel& pixel) const override { return flaggedPixels.count(pixel) > 0; }
    // The stored value stays as it was; only the index is noted, in call order and with repeats.
    // The method is const, which is why cleared is mutable.
    void setSampleValue(const SampleIndex& index, const float&, bool) const override { cleared.push_back(index); }
    bool isSampleFlagged(const SampleIndex& index) const override { return flaggedSamples.count(key(index)) > 0; }
    float getAlpha(const svbrdffitting::Pixel& pixel) const override
    {
        // Pixels without an alpha of their own count as fully opaque.
        const auto it = alphas.find(pixel);
        return it == alphas.end() ? 1.0f : it->second;
    }
    // The sample need not exist yet: flags are kept apart from the entries, so flagging before or
    // after add has the same effect.
    void flagSample(const SampleIndex& index) { flaggedSamples.insert(key(index)); }

    std::shared_ptr<const vk::Image<float>> mask;
    // Spectral inputs name their wavelengths; the spectral response then
    // weights them equally.
    std::optional<std::vector<float>> wavelengths;
    // Only isPixelFlagged looks at this set. Flagging a pixel neither invalidates its samples nor
    // takes them out of countSamples.
    std::set<svbrdffitting::Pixel> flaggedPixels;
    mutable std::vector<SampleIndex> cleared;
    std::map<svbrdffitting::Pixel, float> alphas;

private:
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::int32_t, std::int32_t>;
    // The sub-sample is not part of the key, so indices that differ only there reach the same
    // entry; isValidSample accepts sub-sample 0 alone.
    static Key key(const SampleIndex& i)
    {
        // Light types 1 and 2 name the same point lights.
        const std::int32_t lightType = i.lightType == svbrdffitting::Any ? svbrdffitting::Point : i.lightType;
        return {i.x, i.y, i.sample, i.colorType, lightType};
    }
    struct KeyHash
    {
        std::size_t operator()(const Key& k) const
        {
            // Each step multiplies before it mixes in the next field, so swapped fields give
            // different hashes: after x and y, (0, 1) stands at 1 and (1, 0) at 1000003.
            std::size_t h = std::get<0>(k);
            for (const std::uint64_t v : {std::get<1>(k), std::get<2>(k), static_cast<std::uint64_t>(std::get<3>(k)),
                                          static_cast<std::uint64_t>(std::get<4>(k))})
                h = h * 1000003u ^ v;
            return h;
        }
    };
    // The shared look-up of the per-sample getters. It throws for a sample that was never added,
    // and does not apply the range checks of isValidSample.
    const Entry& entry(const SampleIndex& index) const
    {
        const auto it = entries.find(key(index));
        if (it == entries.end())
            throw std::runtime_error("there is no sample for the given color index!");
        return it->second;
    }

    std::uint64_t width, height, pointLights, areaLights;
    // Hashed: fits read every sample through these look-ups, and a search
    // tree of half a million entries made the input itself a large share of
    // a benchmarked fit's time.
    std::unordered_map<Key, Entry, KeyHash> entries;
    std::set<Key> flaggedSamples;
};

} // namespace KELMIRO::fitting::testing
