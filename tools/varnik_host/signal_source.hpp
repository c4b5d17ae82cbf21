#pragma once
// What the host feeds an instance: "sine:FREQ", "clicks:BPM", "silence", or a WAV file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace varnik::tools {

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // Fills `frames` interleaved stereo frames.
  virtual void next(float* stereo, std::size_t frames) = 0;
};

common::Result<std::unique_ptr<SignalSource>, std::string> make_source(const std::string& spec,
                                                                       std::uint32_t sample_rate);

}  // namespace varnik::tools
