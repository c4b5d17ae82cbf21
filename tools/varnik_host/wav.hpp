#pragma once
// WAV files: read 16/24/32-bit PCM or 32-bit float, mono or stereo; write 32-bit float stereo.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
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

// A 32-bit float stereo WAV file written as it is played: nothing is kept in memory but the
// stream's buffer, and the header's sizes are set when it is finished (a file that was never
// finished reads as one with no samples). One thread at a time; appending may block on the disk.
class WavWriter {
 public:
  // Creates (or empties) `path`. An error text when it cannot be opened.
  static common::Result<std::unique_ptr<WavWriter>, std::string> create(const std::string& path,
                                                                        std::uint32_t sample_rate);
  // Appends `samples` interleaved values (left, right). False once a write failed or the file would
  // pass the 4 GiB a WAV file can describe (what came before is kept).
  bool append(const float* stereo, std::size_t samples);
  // Writes the sizes into the header and closes the file; false when any write failed.
  bool finish();

 private:
  WavWriter() = default;
  std::vector<char> buffer_;  // the stream's; outlives it
  std::ofstream out_;
  std::uint64_t data_bytes_ = 0;
  std::uint32_t sample_rate_ = 0;
  bool ok_ = true;
};

}  // namespace varnik::tools
