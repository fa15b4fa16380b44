#pragma once

#include "measurement/CxFAdaptors.h"

#include <memory>

namespace cxf2 {
class CxF;
class Standard;
} // namespace cxf2

namespace KELMIRO::cxf {

// Reads CxF 2 documents: every Standard and every Measurement is one
// measurement, numbered per ColorQualityControl and StandardAndMeasurement,
// the Measurements first, then the Standard. Only spectral data of single
// spots is read.
class CxF2ReadAdaptor : public CxFReadAdaptor
{
public:
    explicit CxF2ReadAdaptor(std::unique_ptr<const cxf2::CxF> document);
    ~CxF2ReadAdaptor() override;

    // Empty when the file cannot be read or is no CxF 2 document; nothing is
    // logged.
    static std::unique_ptr<CxFReadAdaptor> open(const std::wstring& path);

    CxFVersion getVersion() const override { return CxF2; }
    std::size_t getMeasurementCount() const noexcept override;
    std::wstring getMeasurementName(std::size_t index) const override;
    std::shared_ptr<vk::measurement::AnyMeasurement> readMeasurement(std::size_t index) const override;

private:
    // Throws std::out_of_range "invalid measurement index".
    const cxf2::Standard& entry(std::size_t index) const;

    std::unique_ptr<const cxf2::CxF> document;
};

// Writes CxF 2 documents: every measurement becomes the Standard of a
// ColorQualityControl of its own. A failed addMeasurement leaves the
// document as it was before the call.
class CxF2WriteAdaptor : public CxFWriteAdaptor
{
public:
    // The header carries the creation time, the creator "KELMIRO CxF2
    // Adaptor" and the name "KELMIRO CxF2 File".
    CxF2WriteAdaptor();
    ~CxF2WriteAdaptor() override;

    CxFVersion getVersion() const override { return CxF2; }
    void setCreator(const std::wstring& creator) override;
    void setCreatorVersion(const std::wstring& version) override;
    void setName(const std::wstring& name) override;
    // One line "key: text" per call, lines joined by a line feed.
    void addComment(const std::wstring& key, const std::wstring& text) override;
    void addMeasurement(const vk::measurement::Measurement& measurement) override;
    bool canWriteSample(const vk::measurement::Sample& sample) const override;
    void writeFile(const std::wstring& path) const override;

private:
    void appendMeasurement(const vk::measurement::Measurement& measurement);

    std::unique_ptr<cxf2::CxF> document;
};

} // namespace KELMIRO::cxf
