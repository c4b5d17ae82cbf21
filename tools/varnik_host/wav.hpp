#pragma once
// WAV files: read 16/24/32-bit PCM or 32-bit float, mono or stereo; write 32-bit float stereo.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace varnik::tools {

struct WavData {
  std::uint32_t sample_rate = 48000;
  std::vector<float> stereo;  // interleaved left, right
};

common::Result<WavData, std::string> read_wav(const std::string& path);
bool write_wav(const std::string& path, std::uint32_t sample_rate, const std::vector<float>& stereo);

}  // namespace varnik::tools
