#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vk::measurement {
class AnyMeasurement;
class Measurement;
class Sample;
} // namespace vk::measurement

namespace KELMIRO::cxf {

enum CxFVersion : int
{
    CxF2 = 0,
    CxF3 = 1,
};

// Reads the measurements of one opened CxF document, which it owns. Not for
// concurrent use.
class CxFReadAdaptor
{
public:
    virtual ~CxFReadAdaptor();

    virtual CxFVersion getVersion() const = 0;
    virtual std::size_t getMeasurementCount() const noexcept = 0;
    // Throws std::out_of_range for an index that names no measurement.
    virtual std::wstring getMeasurementName(std::size_t index) const = 0;
    // Never empty. A measurement that cannot be converted is returned as a
    // vk::measurement::UnsupportedMeasurement holding the reason; only an
    // index that names no measurement throws (std::out_of_range).
    virtual std::shared_ptr<vk::measurement::AnyMeasurement> readMeasurement(std::size_t index) const = 0;

    // Tries the CxF 2 binding, then the CxF 3 one; the first that parses the
    // file gives the reader. Empty, with a warning on the "CxF" channel, when
    // none does.
    static std::unique_ptr<CxFReadAdaptor> create(const std::wstring& path);

protected:
    CxFReadAdaptor() = default;
    CxFReadAdaptor(const CxFReadAdaptor&) = delete;
    CxFReadAdaptor& operator=(const CxFReadAdaptor&) = delete;
};

// Assembles one new CxF document in memory and writes it to files. Every
// operation throws std::runtime_error when the binding reports an error or
// the data cannot be expressed in the version. Not for concurrent use.
class CxFWriteAdaptor
{
public:
    virtual ~CxFWriteAdaptor();

    virtual CxFVersion getVersion() const = 0;
    virtual void setCreator(const std::wstring& creator) = 0;
    virtual void setCreatorVersion(const std::wstring& version) = 0;
    virtual void setName(const std::wstring& name) = 0;
    virtual void addComment(const std::wstring& key, const std::wstring& text) = 0;
    virtual void addMeasurement(const vk::measurement::Measurement& measurement) = 0;
    // A quick test whether addMeasurement can store a sample of this kind; it
    // may still refuse one for reasons the test does not cover.
    virtual bool canWriteSample(const vk::measurement::Sample& sample) const = 0;
    // Writes the current document; may be called more than once.
    virtual void writeFile(const std::wstring& path) const = 0;

    // 0 (CxF2) or 1 (CxF3); empty, with an error on the "CxF" channel, for
    // any other version.
    static std::unique_ptr<CxFWriteAdaptor> create(int version);

protected:
    CxFWriteAdaptor() = default;
    CxFWriteAdaptor(const CxFWriteAdaptor&) = delete;
    CxFWriteAdaptor& operator=(const CxFWriteAdaptor&) = delete;
};

} // namespace KELMIRO::cxf
