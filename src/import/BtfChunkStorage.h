#pragma once

#include "legacy/btfdecode/DecoderT.h"
#include "legacy/btfdecode/Dfmf.h"
#include "legacy/btfdecode/Pvf.h"
#include "vk/image/MatrixT.h"

namespace ymf {
class YmfColorSpecNode;
class YmfDfmfNode;
class YmfDpvfNode;
} // namespace ymf

// Storage of factorised BTF files (DFMF, DPVF) as chunked Ymf
// representations: the decorrelating transform and the chunk bookkeeping on
// the representation, the factor matrices of every colour channel (and view)
// as "com.vemko.PcaCompressedData" resources of the material.
namespace KELMIRO::import {

using DfmfDecoder = legacy::btfdecode::DecoderT<legacy::btfdecode::dfmf>;
using PvfDecoder = legacy::btfdecode::DecoderT<legacy::btfdecode::pvf>;

// YUV to RGB (ITU-R BT.601, one YUV component per row) followed by linear
// sRGB with equal-energy white to XYZ: element (i, j) is row i, column j.
vk::MatrixT<float, 3, 3> decorrelationMatrix();

// Both writers expect the representation node made and versioned by the
// caller. They check the decoder's factor records (and, for DFMF, its
// synthesis table) before writing anything and throw std::runtime_error for
// an inconsistent record or a synthesis table of more than two dimensions.
// After "DecorrelatingTransform" is written, a decorrelation type other than
// 1 or 3 throws std::runtime_error "DecorrelationType not supported in Ymf".
// False when the chunk enumeration cannot be made; errors of the Ymf layer
// pass through.
bool writeDfmfChunks(ymf::YmfDfmfNode& representation, const DfmfDecoder& decoder,
                     const ymf::YmfColorSpecNode* colorSpec);
// Chunk 3v + c holds channel c of view v, the second factor as "MatrixU".
bool writeDpvfChunks(ymf::YmfDpvfNode& representation, const PvfDecoder& decoder,
                     const ymf::YmfColorSpecNode* colorSpec);

} // namespace KELMIRO::import
