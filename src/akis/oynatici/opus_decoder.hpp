#pragma once
// The players' Opus decoder: 48 kHz, stereo.

#include <memory>
#include <string>

#include "common/result.hpp"

struct OpusDecoder;

namespace varnik::akis::oynatici {

struct OpusDecoderDeleter {
  void operator()(OpusDecoder* decoder) const noexcept;
};
using OpusDecoderPtr = std::unique_ptr<OpusDecoder, OpusDecoderDeleter>;

// Set-up thread; allocates. On failure: "opus_decoder_create: " and libopus's description.
common::Result<OpusDecoderPtr, std::string> create_opus_decoder();

}  // namespace varnik::akis::oynatici
