#pragma once

#include "postprocessing/ExternalProgramProcessingStep.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The scanner pipeline's tools, one step class each. Weight, arguments and
// path checks come with the job; a class adds its tool, its display name and,
// for some tools, one setting.
namespace Fenwold::Devices::ZYP4::Postprocessing {

using ScannerToolStep = Libraries::Devices::Postprocessing::ExternalProgramProcessingStep;
using StepPointer = std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>;

// Clones as the concrete class. Each class declares its own archive hooks:
// the archiving looks them up on the class itself.
template <class Derived>
class PlainToolStep : public ScannerToolStep
{
public:
    StepPointer clone() const override { return std::make_shared<Derived>(static_cast<const Derived&>(*this)); }
};

class BRDFFromLLSEncoderStep : public PlainToolStep<BRDFFromLLSEncoderStep>
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
    // The roughness tables, relative to the working directory, must exist
    // (code 2) before the tool and the path maps are checked.
    void checkPreconditions() const override;
};

class ComputeAlphamapStep : public PlainToolStep<ComputeAlphamapStep>
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

class GeometricRegistrationStep : public PlainToolStep<GeometricRegistrationStep>
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

class ProcessPrescanStep : public PlainToolStep<ProcessPrescanStep>
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

class SurfaceTriangulationStep : public PlainToolStep<SurfaceTriangulationStep>
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

class SvbrdfEncoderStep : public PlainToolStep<SvbrdfEncoderStep>
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

class TranslucencyEncoderStep : public PlainToolStep<TranslucencyEncoderStep>
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
    // The fixed translucency settings file of the data folder must exist
    // (code 1) before the tool and the path maps are checked.
    void checkPreconditions() const override;
    // The stored arguments and --settings="<settings file>".
    std::vector<std::wstring> arguments() const override;
};

class CarpaintEncoderStep : public ScannerToolStep
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;
    // With a settings file: it must exist (code 1) and lie inside the
    // configuration folder; then the tool and the path maps are checked.
    void checkPreconditions() const override;
    // With a settings file: the stored arguments and --settings="<file>".
    std::vector<std::wstring> arguments() const override;
    StepPointer clone() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    // Relative to the configuration data folder; empty for none.
    std::wstring settingsFileName;
};

class CoatingEncoderStep : public ScannerToolStep
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;
    // With a substrate file: it must exist (code 1) and lie inside the
    // substrate folder; then the tool and the path maps are checked.
    void checkPreconditions() const override;
    // With a substrate file: the stored arguments and --substrate="<file>".
    std::vector<std::wstring> arguments() const override;
    StepPointer clone() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    // Relative to the substrate data folder; empty for none.
    std::wstring substrateFileName;
};

// Carries a path for the master; the node does not use it.
template <class Derived>
class AuxiliaryPathToolStep : public PlainToolStep<Derived>
{
public:
    boost::filesystem::path auxiliaryPath;

protected:
    // The tool step's base object, then the path.
    void archiveWithPath(vk::serialization::Archiver& archiver) const;
    void unarchiveWithPath(vk::serialization::Unarchiver& unarchiver);
};

class ComputeHeightmapStep : public AuxiliaryPathToolStep<ComputeHeightmapStep>
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

class StructuredLightDecoderStep : public AuxiliaryPathToolStep<StructuredLightDecoderStep>
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

// Names the step only; every kind runs the same tool the same way.
enum class ImageProcessingKind : std::int32_t
{
    Texture = 0,
    Svbrdf = 1,
    Translucency = 2,
    Carpaint = 3,
    OrangePeel = 4,
    Unspecified = 5,
};

class ProcessImagesStep : public ScannerToolStep
{
public:
    vk::LocalizableString name() const override;
    std::wstring programFileName() const override;
    StepPointer clone() const override;

    // Version 1 carried no kind.
    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    ImageProcessingKind processingKind = ImageProcessingKind::Unspecified;
};

} // namespace Fenwold::Devices::ZYP4::Postprocessing
