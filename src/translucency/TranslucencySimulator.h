#pragma once

#include "translucency/Curve.h"
#include "translucency/Engine.h"
#include "translucency/SpectralConfig.h"
#include "utils/Texture.h"

#include <memory>
#include <vector>

namespace KELMIRO::utils {
class Progress;
}

namespace KELMIRO::translucency {

class SampleGenerator;
struct SimulatorScene;

struct SimulatorStats
{
    int samplesPerRegion = 0; // camera paths per spot or pixel
    double meanPathDepth = 0.0; // path events per camera path
    double maxRelativeError = 0.0;
    double meanRelativeError = 0.0;
};

// Simulated measurements (the mean of every channel over spots) and preview
// images of a scene. The scene, its objects and the sample generator belong
// to the owner and must outlive the simulator; the engine only refers to
// the scene objects, so materials changed in place render without a
// rebuild.
class TranslucencySimulator
{
public:
    explicit TranslucencySimulator(const SpectralConfig& config);
    ~TranslucencySimulator();
    TranslucencySimulator(const TranslucencySimulator&) = delete;
    TranslucencySimulator& operator=(const TranslucencySimulator&) = delete;

    // Each setter rebuilds the engine; with a scene set they throw
    // "Unsupported engine type" and the engines' construction errors.
    void setSampleGenerator(SampleGenerator* generator);
    void setScene(const SimulatorScene* scene);
    void setRenderSettings(const RenderSettings& settings);

    // One curve per spot list. Throws "Simulator not fully initialized"
    // without an engine, and the engine's errors.
    std::vector<Curve> renderRegions(const std::vector<std::vector<Spot>>& spotLists, SimulatorStats* stats = nullptr);
    // The camera's image, always path traced on the progress's threads;
    // empty when cancelled. Throws "Simulator not fully initialized" without
    // scene or sample generator, "Render Image: …" and "Render error: …".
    void renderImage(utils::Texture<float>& texture, const utils::Progress& progress, SimulatorStats* stats = nullptr);

    const Engine* getEngine() const noexcept { return engine.get(); }
    const RenderSettings& getRenderSettings() const noexcept { return settings; }

private:
    void updateEngine();

    const SimulatorScene* scene = nullptr;
    RenderSettings settings;
    SampleGenerator* sampleGenerator = nullptr;
    SpectralConfig config;
    std::unique_ptr<Engine> engine;
    // renderImage re-initialises the shared generator for its own threads.
    bool generatorReinitialised = false;
};

} // namespace KELMIRO::translucency
