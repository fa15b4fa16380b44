#pragma once

#include "legacy/btfdecode/DecodeWrapper.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::legacy::btfdecode {

// Dense row-major table of the importance sampler: one row per half-vector
// sample, one column per view sample.
using SamplingTable = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Recognises a legacy BTF-family file by trying the decoders in a fixed
// order (DFMF, BWF, DPVF, CPAC, SVBRDF) and returns the first that loads it,
// or null when none does.
std::unique_ptr<DecodeWrapper> createDecoder(const std::wstring& path, std::uint32_t flags,
                                             utils::ProgressListener* progress);

// A loaded decoder with an importance sampler: one is computed when the
// file's description carries none, except for SVBRDF files, which sample
// their own models.
class BtfInterfaceSimple
{
public:
    // Deletes the decoder, then the record.
    struct Deleter
    {
        void operator()(BtfInterfaceSimple* btf) const;
    };

    explicit BtfInterfaceSimple(std::unique_ptr<DecodeWrapper> decoder);
    BtfInterfaceSimple(const BtfInterfaceSimple&) = delete;
    BtfInterfaceSimple& operator=(const BtfInterfaceSimple&) = delete;

    DecodeWrapper& decoder() const noexcept { return *decoder_; }
    bool isSvbrdf() const noexcept { return isSvbrdf_; }

private:
    friend struct Deleter;

    std::unique_ptr<DecodeWrapper> decoder_;
    bool isSvbrdf_ = false;
};

// Opens a legacy BTF-family file of any kind; null when no decoder reads it.
// Opening reports through [0, 0.9] of the listener.
std::shared_ptr<BtfInterfaceSimple> openBtfFile(const std::wstring& path, std::uint32_t flags,
                                                utils::ProgressListener* progress);

// Averages the decoder over 128 texture positions drawn from a generator with
// its default seed, so the table is the same on every run. With `halfVector`
// rows run over half vectors (row iφh·nθh + iθh, cos θh uniform) and the
// light is the view reflected about them; otherwise the sampled direction is
// the light itself (row iθh·nφh + iφh, θh uniform, weighted by sin θh).
// Columns are views, iθv·nφv + iφv. Every value is at least FLT_EPSILON.
void computeSamplingTable(const DecodeWrapper& decoder, SamplingTable& table, int numThetaV = 16, int numPhiV = 16,
                          int numThetaH = 32, int numPhiH = 16, bool halfVector = true);

} // namespace KELMIRO::legacy::btfdecode
