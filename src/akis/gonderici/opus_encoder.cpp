/*
 * Creates an Opus encoder, then sets its bitrate and turns variable bitrate off, giving up at the
 * first call that fails. The owning pointer holds the encoder from creation, so an early return
 * destroys it.
 */
#include "akis/gonderici/opus_encoder.hpp"

#include <opus.h>

namespace varnik::akis::gonderici {
namespace {

std::string failure(const char* call, int code) {
  return std::string(call) + ": " + opus_strerror(code);
}

}  // namespace

void OpusEncoderDeleter::operator()(OpusEncoder* encoder) const noexcept {
  opus_encoder_destroy(encoder);
}

common::Result<OpusEncoderPtr, std::string> create_opus_encoder(std::size_t channels) {
  const int n = channels == 1 ? 1 : 2;
  int error = OPUS_OK;
  OpusEncoderPtr encoder(
      opus_encoder_create(kOpusSampleRate, n, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error));
  if (error != OPUS_OK || !encoder) return failure("opus_encoder_create", error);
  if (const int e = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(n == 2 ? kStereoBitrate : kMonoBitrate));
      e != OPUS_OK) {
    return failure("opus_encoder_ctl", e);
  }
  // At a constant rate a 5 ms stereo packet takes 128000 * 0.005 / 8 = 80 bytes, a mono one 60.
  if (const int e = opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(0)); e != OPUS_OK) {
    return failure("opus_encoder_ctl", e);
  }
  return encoder;
}

}  // namespace varnik::akis::gonderici
