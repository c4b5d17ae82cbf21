/*
 * Creates libopus decoders and hands them out in owning pointers whose deleter destroys them.
 */
#include "akis/oynatici/opus_decoder.hpp"

#include <opus.h>

namespace varnik::akis::oynatici {

void OpusDecoderDeleter::operator()(OpusDecoder* decoder) const noexcept {
  opus_decoder_destroy(decoder);
}

common::Result<OpusDecoderPtr, std::string> create_opus_decoder() {
  int error = OPUS_OK;
  // Owned before the check, so the error return also frees a decoder.
  OpusDecoderPtr decoder(opus_decoder_create(48000, 2, &error));
  if (error != OPUS_OK || !decoder) return std::string("opus_decoder_create: ") + opus_strerror(error);
  return decoder;
}

}  // namespace varnik::akis::oynatici
