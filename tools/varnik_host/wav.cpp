/*
 * Reads WAV files into interleaved stereo floats and writes such floats as 32-bit float WAV.
 * Reading takes the whole file into memory, walks its chunks and converts the samples once the
 * format is known. Writing goes in three steps: create puts down a header with zero sizes, append
 * adds samples and counts their bytes, and finish goes back to fill the sizes in. write_wav runs
 * all three for audio already in memory.
 */
#include "varnik_host/wav.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/bytes.hpp"

namespace varnik::tools {

using common::load_le;
using common::store_le;

common::Result<WavData, std::string> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  const std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0) {
    return path + " is not a WAV file";
  }
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const std::uint8_t* data = nullptr;
  std::size_t data_size = 0;
  // Chunks may come in any order and unknown ones are skipped. A chunk that claims more bytes than
  // remain ends the walk, so a cut-off data chunk is not used.
  for (std::size_t at = 12; at + 8 <= d.size();) {
    const std::uint32_t size = load_le<std::uint32_t>(&d[at + 4]);
    const std::size_t body = at + 8;
    if (size > d.size() - body) break;
    if (std::memcmp(&d[at], "fmt ", 4) == 0 && size >= 16) {
      format = load_le<std::uint16_t>(&d[body]);
      channels = load_le<std::uint16_t>(&d[body + 2]);
      rate = load_le<std::uint32_t>(&d[body + 4]);
      bits = load_le<std::uint16_t>(&d[body + 14]);
      if (format == 0xFFFE && size >= 26) format = load_le<std::uint16_t>(&d[body + 24]);  // extensible
    } else if (std::memcmp(&d[at], "data", 4) == 0) {
      data = &d[body];
      data_size = size;
    }
    // Chunks start at even offsets, so an odd size is followed by a pad byte: a body at 20 with
    // size 5 puts the next chunk at 26.
    at = body + size + (size & 1);
  }
  const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
  const bool floats = format == 3 && bits == 32;
  if (data == nullptr || (channels != 1 && channels != 2) || !(pcm || floats) || rate == 0) {
    return path + ": only mono or stereo PCM (16, 24, 32 bit) or 32-bit float WAV files are read";
  }
  const std::size_t width = bits / 8u;
  // Rounds down, so an incomplete last frame is dropped: 10 bytes of 16-bit stereo give 2 frames.
  const std::size_t frames = data_size / (width * channels);
  WavData out;
  out.sample_rate = rate;
  out.stereo.resize(2 * frames);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < 2; ++c) {
      // Mono reads its single channel for both values of c, which puts the same sample left and
      // right.
      const std::uint8_t* s = data + (f * channels + (channels == 2 ? c : 0)) * width;
      float v = 0;
      if (floats) {
        v = load_le<float>(s);
      } else if (bits == 16) {
        v = static_cast<float>(load_le<std::int16_t>(s)) / 32768.0f;
      } else if (bits == 24) {
        // The three bytes go into the top of a 32-bit word and are shifted back down, which
        // carries the sign along: FF FF FF becomes FFFFFF00 and then -1.
        const std::int32_t x =
            static_cast<std::int32_t>((std::uint32_t{s[0]} << 8) | (std::uint32_t{s[1]} << 16) |
                                      (std::uint32_t{s[2]} << 24)) >>
            8;
        v = static_cast<float>(x) / 8388608.0f;
      } else {
        // A float keeps 24 significant bits, so the lowest bits of a large sample are rounded away
        // here; 2147483647 comes out as 1.0.
        v = static_cast<float>(static_cast<double>(load_le<std::int32_t>(s)) / 2147483648.0);
      }
      out.stereo[2 * f + c] = v;
    }
  }
  return out;
}

// Stops at the first step that fails, so finish is not reached after a failed append.
bool write_wav(const std::string& path, std::uint32_t sample_rate, const std::vector<float>& stereo) {
  auto writer = WavWriter::create(path, sample_rate);
  return writer.ok() && writer.value()->append(stereo.data(), stereo.size()) && writer.value()->finish();
}

namespace {

// RIFF and WAVE, the extended "fmt " chunk that a format other than integer PCM has (18 bytes, no
// extra data), the "fact" chunk with the length in sample frames that it calls for, and the data
// chunk's head.
constexpr std::size_t kFmtSize = 18;
constexpr std::size_t kFmtAt = 12;
constexpr std::size_t kFactAt = kFmtAt + 8 + kFmtSize;
constexpr std::size_t kDataAt = kFactAt + 8 + 4;
constexpr std::size_t kHeaderSize = kDataAt + 8;
static_assert(kHeaderSize == 58);
constexpr std::size_t kStreamBuffer = 1 << 20;
constexpr std::uint32_t kFrameBytes = 8;  // two 32-bit floats
// The RIFF size (the header after its first 8 bytes, and the data) must fit in 32 bits.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderSize - 8);

// For one stereo frame data_size is 8, which gives a RIFF size of 50 + 8 = 58 and a "fact" length
// of 1.
std::array<std::uint8_t, kHeaderSize> header(std::uint32_t sample_rate, std::uint32_t data_size) {
  std::array<std::uint8_t, kHeaderSize> h{};
  std::memcpy(&h[0], "RIFF", 4);
  store_le<std::uint32_t>(&h[4], static_cast<std::uint32_t>(kHeaderSize - 8) + data_size);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[kFmtAt], "fmt ", 4);
  store_le<std::uint32_t>(&h[kFmtAt + 4], kFmtSize);
  store_le<std::uint16_t>(&h[kFmtAt + 8], 3);  // IEEE float
  store_le<std::uint16_t>(&h[kFmtAt + 10], 2);
  store_le<std::uint32_t>(&h[kFmtAt + 12], sample_rate);
  store_le<std::uint32_t>(&h[kFmtAt + 16], sample_rate * kFrameBytes);
  store_le<std::uint16_t>(&h[kFmtAt + 20], kFrameBytes);
  store_le<std::uint16_t>(&h[kFmtAt + 22], 32);
  store_le<std::uint16_t>(&h[kFmtAt + 24], 0);  // no extra format bytes
  std::memcpy(&h[kFactAt], "fact", 4);
  store_le<std::uint32_t>(&h[kFactAt + 4], 4);
  store_le<std::uint32_t>(&h[kFactAt + 8], data_size / kFrameBytes);
  std::memcpy(&h[kDataAt], "data", 4);
  store_le<std::uint32_t>(&h[kDataAt + 4], data_size);
  return h;
}

}  // namespace

common::Result<std::unique_ptr<WavWriter>, std::string> WavWriter::create(const std::string& path,
                                                                          std::uint32_t sample_rate) {
  std::unique_ptr<WavWriter> w(new WavWriter());
  w->buffer_.resize(kStreamBuffer);
  // Set before the file is opened, because a file stream may ignore a buffer given later. The
  // stream only borrows the memory, so the writer has to keep it.
  w->out_.rdbuf()->pubsetbuf(w->buffer_.data(), static_cast<std::streamsize>(w->buffer_.size()));
  w->out_.open(path, std::ios::binary | std::ios::trunc);
  if (!w->out_) return "cannot open " + path;
  // Sample rate now, sizes at the end.
  const auto h = header(sample_rate, 0);
  w->out_.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  w->sample_rate_ = sample_rate;
  return w;
}

// `samples` counts floats over both channels, so 128 frames are 256 samples, just one full chunk.
// A failure sticks: later calls return false without writing.
bool WavWriter::append(const float* stereo, std::size_t samples) {
  if (!ok_) return false;
  // Subtracting from the limit keeps the comparison from overflowing. A block that does not fit is
  // refused whole.
  if (samples * sizeof(float) > kMaxDataBytes - data_bytes_) return ok_ = false;
  std::array<std::uint8_t, 4 * 256> chunk;
  for (std::size_t i = 0; i < samples;) {
    const std::size_t n = std::min<std::size_t>(samples - i, chunk.size() / 4);
    for (std::size_t j = 0; j < n; ++j)
      store_le<float>(&chunk[4 * j], stereo[i + j]);
    out_.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(4 * n));
    i += n;
  }
  data_bytes_ += samples * sizeof(float);
  return ok_ = static_cast<bool>(out_);
}

// Writes the header again over the first 58 bytes, now with the real sizes; append's limit makes
// the cast to 32 bits lossless.
bool WavWriter::finish() {
  const auto h = header(sample_rate_, static_cast<std::uint32_t>(data_bytes_));
  out_.seekp(0);
  out_.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  out_.close();
  // Checked after close, which flushes the buffer and can be the first place where a full disk
  // shows.
  return ok_ && static_cast<bool>(out_);
}

}  // namespace varnik::tools
