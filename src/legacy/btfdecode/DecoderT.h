#pragma once

#include "legacy/btfdecode/DecodeWrapper.h"
#include "legacy/btfdecode/XmlInfo.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8Path.h"

#include <exception>
#include <filesystem>
#include <locale>
#include <stdexcept>
#include <type_traits>

namespace KELMIRO::legacy::btfdecode {

class cpa;

// Serves one legacy decoder class through DecodeWrapper. T provides
// load(stream, path, flags, progress, quality), the sizes, its component
// counts and description, the header text, the two evaluations and the four
// GPU operations, and the two sampling operations where it samples; a new
// decoder kind is one class with those members.
template <class T> class DecoderT final : public DecodeWrapper
{
public:
    DecoderT() = default;

    // Opens the file in binary mode with the classic locale and loads it at
    // full quality; false on any std::exception (the caller then tries
    // another kind or discards the decoder).
    bool load(const std::wstring& path, std::uint32_t flags, utils::ProgressListener* progress) override
    {
        try {
            const std::filesystem::path file = vk::utf8Path(path);
            // A FIFO or a device in the file's place is refused, never
            // waited for.
            vk::InputFileStream stream(file);
            if (!stream.is_open())
                throw vk::FileReadError(file, stream.openError());
            stream.imbue(std::locale::classic());
            // The car paint's last argument is its skip-patches switch, not a
            // quality.
            if constexpr (std::is_same_v<T, cpa>)
                decoder_.load(stream, path, flags, progress, false);
            else
                decoder_.load(stream, path, flags, progress, 1.0f);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::uint32_t height() const override { return decoder_.height(); }
    std::uint32_t width() const override { return decoder_.width(); }
    float physicalWidth() const override
    {
        return static_cast<float>(decoder_.width()) * decoder_.description.pixelSize(0);
    }
    float physicalHeight() const override
    {
        return static_cast<float>(decoder_.height()) * decoder_.description.pixelSize(1);
    }
    std::uint32_t componentCounts(std::uint32_t counts[3]) const override
    {
        for (int i = 0; i < 3; ++i)
            counts[i] = decoder_.componentCount[static_cast<std::size_t>(i)];
        return counts[2];
    }
    const XmlInfo& description() const override { return decoder_.description; }
    const std::string headerText() const override { return decoder_.headerText(); }
    void setHeaderText(const std::string& text) override { decoder_.setHeaderText(text); }
    void evaluateCoords(float* out, float* weight, const float view[2], const float light[2], float u, float v,
                        bool halfComponents, int pointRepresentation) const override
    {
        decoder_.evaluateCoords(out, weight, view, light, u, v, halfComponents, pointRepresentation);
    }
    void evaluate(float* out, float* weight, const Vector3& view, const Vector3& light, float u, float v,
                  bool halfComponents) const override
    {
        const float viewValues[3] = {view(0), view(1), view(2)};
        const float lightValues[3] = {light(0), light(1), light(2)};
        decoder_.evaluate(out, weight, viewValues, lightValues, u, v, halfComponents);
    }
    std::vector<Point2> viewDirections() const override { return decoder_.viewDirections(); }
    std::vector<Point2> lightDirections() const override { return decoder_.lightDirections(); }
    int textureCount(int renderType) const override { return decoder_.textureCount(renderType); }
    void texture(int index, int renderType, utils::TextureStruct& out, ParameterMap& parameters) const override
    {
        decoder_.texture(index, renderType, out, parameters);
    }
    void shaderParameters(ParameterMap& parameters, int renderType) const override
    {
        decoder_.shaderParameters(parameters, renderType);
    }
    std::string shaderText(int renderType) const override { return decoder_.shaderText(renderType); }
    void noOperation() override { }
    // Decoders without importance sampling give a density of 0.
    float sampleDirection(float r0, float r1, float r2, const Vector3& view, float u, float v,
                          Vector3& light) const override
    {
        if constexpr (requires(const float* f, float* out) { decoder_.sampleDirection(r0, r1, r2, f, u, v, out); }) {
            const float viewValues[3] = {view(0), view(1), view(2)};
            float lightValues[3];
            const float density = decoder_.sampleDirection(r0, r1, r2, viewValues, u, v, lightValues);
            for (int i = 0; i < 3; ++i)
                light(i) = lightValues[i];
            return density;
        } else {
            return 0.0f;
        }
    }
    float directionPdf(const Vector3& view, const Vector3& light, float u, float v) const override
    {
        if constexpr (requires(const float* f) { decoder_.directionPdf(f, f, u, v); }) {
            const float viewValues[3] = {view(0), view(1), view(2)};
            const float lightValues[3] = {light(0), light(1), light(2)};
            return decoder_.directionPdf(viewValues, lightValues, u, v);
        } else {
            return 0.0f;
        }
    }

    T& decoder() noexcept { return decoder_; }
    const T& decoder() const noexcept { return decoder_; }

protected:
    XmlInfo& mutableDescription() override { return decoder_.description; }

private:
    T decoder_;
};

} // namespace KELMIRO::legacy::btfdecode
