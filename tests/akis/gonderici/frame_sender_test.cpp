/*
 * Pushes interleaved float blocks into a FrameSender and checks the Opus and 16-bit plaintexts
 * that come out of its queue. A test usually builds a sender with make_sender, feeds it from a
 * SineSource and calls drain after a push, which empties the queue and parses what it held.
 * Sequence numbers, lengths and redundant copies are then compared with counters the test keeps
 * itself. One sender must see its blocks in order, because audio left over from one push goes into
 * the next frame.
 */
#include "akis/gonderici/frame_sender.hpp"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/realtime_probe.hpp"

namespace varnik::akis::gonderici {
namespace {

// The block limit counts frames, not samples: a stereo block of 240 frames passes 480 floats to
// push.
FrameSender make_sender(std::uint32_t rate, std::size_t max_block, std::size_t channels = 2) {
  auto encoder = create_opus_encoder(channels);
  EXPECT_TRUE(encoder.ok());
  return FrameSender(std::move(encoder.value()), channels, rate, max_block);
}

// Interleaved stereo sine blocks at `rate`, continuing across calls.
class SineSource {
 public:
  SineSource(double hz, double rate, std::size_t channels = 2) : hz_(hz), rate_(rate), channels_(channels) {}
  std::vector<float> next(std::size_t frames) {
    std::vector<float> v(frames * channels_);
    // n_ runs on across calls, so the phase has no jump where one block ends and the next begins.
    // Every channel gets the same sample.
    for (std::size_t i = 0; i < frames; ++i, ++n_) {
      const auto s =
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz_ * static_cast<double>(n_) / rate_));
      for (std::size_t c = 0; c < channels_; ++c)
        v[i * channels_ + c] = s;
    }
    return v;
  }

 private:
  double hz_, rate_;
  std::size_t channels_;
  std::uint64_t n_ = 0;
};

// Empties the queue into the caller's keep, then parses the bytes held there. The next call with
// the same keep clears it, so a test that needs a payload for longer copies it out first. A frame
// that is not an AudioPlaintext fails the expectation and is left out of the result.
std::vector<wire::AudioPlaintext> drain(OutgoingFrameQueue& queue, std::vector<OutgoingFrame>& keep) {
  keep.clear();
  keep.reserve(queue.capacity());
  OutgoingFrame f;
  while (queue.try_pop(f))
    keep.push_back(f);
  std::vector<wire::AudioPlaintext> out;
  // Parsing is a second pass, run once keep has stopped growing, so that no reallocation can move
  // the bytes being parsed.
  for (const auto& k : keep) {
    const auto parsed = wire::parse_plaintext(common::Bytes(k.bytes.data(), k.length));
    EXPECT_TRUE(std::holds_alternative<wire::AudioPlaintext>(parsed));
    if (auto* a = std::get_if<wire::AudioPlaintext>(&parsed)) out.push_back(*a);
    for (std::size_t i = k.length; i < k.bytes.size(); ++i)
      EXPECT_EQ(k.bytes[i], 0) << "tail not zeroed";
  }
  return out;
}

TEST(OpusEncoder, IsSetUpForRestrictedLowDelayConstantBitrate) {
  for (const std::size_t channels : {1u, 2u}) {
    auto encoder = create_opus_encoder(channels);
    ASSERT_TRUE(encoder.ok()) << encoder.error();
    // vbr starts at -1 because 0 is the value expected below: a query that wrote nothing would not
    // pass for constant bitrate.
    opus_int32 bitrate = 0, vbr = -1, application = 0;
    opus_encoder_ctl(encoder.value().get(), OPUS_GET_BITRATE(&bitrate));
    opus_encoder_ctl(encoder.value().get(), OPUS_GET_VBR(&vbr));
    opus_encoder_ctl(encoder.value().get(), OPUS_GET_APPLICATION(&application));
    EXPECT_EQ(bitrate, channels == 2 ? 128000 : 96000);
    EXPECT_EQ(vbr, 0);
    EXPECT_EQ(application, OPUS_APPLICATION_RESTRICTED_LOWDELAY);
  }
}

TEST(FrameSender, At48kHzEachBlockOf240GivesOnePlaintextCarryingThePreviousOne) {
  auto sender = make_sender(48000, 240);
  OutgoingFrameQueue queue;
  SineSource sine(440, 48000);
  common::TransportSnapshot transport{.beats = 3.5, .tempo = 97.0f, .playing = true};
  std::vector<OutgoingFrame> keep, previous_keep;
  std::vector<std::uint8_t> previous_primary;
  // 240 frames at 48 kHz are exactly one 5 ms frame, so nothing is left over and the sequence
  // number equals the block number.
  for (std::uint32_t block = 0; block < 20; ++block) {
    const auto in = sine.next(240);
    EXPECT_TRUE(sender.push(in.data(), in.size(), transport, queue));
    const auto plaintexts = drain(queue, keep);
    ASSERT_EQ(plaintexts.size(), 1u) << "block " << block;
    const auto& p = plaintexts[0];
    EXPECT_EQ(p.header.sequence, block);
    EXPECT_EQ(p.header.channels, 2);
    EXPECT_EQ(p.header.frame_length, 240);
    EXPECT_TRUE(p.header.playing);
    EXPECT_EQ(p.header.tempo, 97.0f);
    EXPECT_EQ(p.header.beats, 3.5);
    // previous_primary is still empty at block 0, so this also requires the first plaintext to
    // carry no redundant copy.
    EXPECT_EQ(std::vector(p.redundant.begin(), p.redundant.end()), previous_primary);
    previous_primary.assign(p.primary.begin(), p.primary.end());
  }
}

// Full-scale noise, the hardest input to code: the frames keep the constant bitrate's length (the
// sender's limit on frame length never lowers the bitrate) and every one is sent.
TEST(FrameSender, LoudNoiseKeepsTheConstantBitrateWithinTheSendersFrameLimit) {
  for (const std::size_t channels : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    auto sender = make_sender(48000, 240, channels);
    OutgoingFrameQueue queue;
    std::vector<OutgoingFrame> keep;
    std::uint32_t h = 1;
    std::vector<float> in(240 * channels);
    // Bits per second times samples per frame over the sample rate gives bits per frame, and 8
    // turns them into bytes: 128000 × 240 / 48000 / 8 = 80. The order matters in integers, since
    // 240 / 48000 on its own would be 0.
    const std::size_t expected = static_cast<std::size_t>(channels == 2 ? kStereoBitrate : kMonoBitrate) *
                                 kFrameSamples / kOpusSampleRate / 8;
    for (std::uint32_t block = 0; block < 50; ++block) {
      for (float& x : in) {
        // A linear congruential generator that relies on unsigned wrap-around, so every run codes
        // the same noise.
        h = h * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 2^24 - 1, divided by 2^23 and less 1, give values from -1 up to
        // just under 1. A float holds 24-bit integers exactly.
        x = static_cast<float>(h >> 8) / static_cast<float>(1u << 23) - 1.0f;
      }
      sender.push(in.data(), in.size(), {}, queue);
      const auto plaintexts = drain(queue, keep);
      ASSERT_EQ(plaintexts.size(), 1u) << "block " << block;
      EXPECT_EQ(plaintexts[0].header.sequence, block);
      EXPECT_EQ(plaintexts[0].primary.size(), expected) << "block " << block;
    }
  }
}

// The frame length may change between blocks (the latency mode did): the frames after it have the
// new length, the sequence runs on, and the first frame of the new length carries no redundant copy
// of a frame of the old one. Blocks of 128 at 48 kHz, 2.5 ms frames first.
TEST(FrameSender, FramesFollowTheFrameLengthAndANewLengthStartsWithoutRedundancy) {
  struct Stretch {
    std::size_t set;       // the length asked for
    std::uint16_t length;  // the length sent
    std::size_t blocks;
  };
  // 7 is not a length the sender takes: it stays at 240, so the third stretch continues the
  // second.
  const Stretch stretches[] = {{120, 120, 60}, {240, 240, 60}, {7, 240, 30}, {120, 120, 30}};
  auto sender = make_sender(48000, 128);
  OutgoingFrameQueue queue;
  SineSource sine(440, 48000);
  std::vector<OutgoingFrame> keep;
  std::vector<std::uint8_t> previous_primary;
  std::uint32_t sequence = 0;
  std::uint16_t previous_length = 240;  // a new sender's
  std::size_t fed = 0, cut = 0;         // frames pushed, and cut into sent frames
  for (const Stretch& st : stretches) {
    SCOPED_TRACE(testing::Message() << "asked for " << st.set);
    sender.set_frame_length(st.set);
    EXPECT_EQ(sender.frame_length(), st.length);
    // False for the stretch that asks for 7, as the length sent does not change there: redundancy
    // has to go on without a gap.
    bool first = sequence == 0 || st.length != previous_length;
    previous_length = st.length;
    for (std::size_t b = 0; b < st.blocks; ++b) {
      const auto in = sine.next(128);
      sender.push(in.data(), in.size(), {}, queue);
      fed += 128;
      for (const auto& p : drain(queue, keep)) {
        EXPECT_EQ(p.header.frame_length, st.length);
        EXPECT_EQ(p.header.sequence, sequence++);
        cut += p.header.frame_length;
        if (first) {
          EXPECT_TRUE(p.redundant.empty()) << "sequence " << p.header.sequence;
        } else {
          EXPECT_EQ(std::vector(p.redundant.begin(), p.redundant.end()), previous_primary);
        }
        first = false;
        previous_primary.assign(p.primary.begin(), p.primary.end());
      }
    }
    // Every frame pushed is either in a sent frame or still pending, so a change of length neither
    // loses nor repeats audio.
    EXPECT_EQ(fed - cut, sender.pending_frames());
    EXPECT_LT(sender.pending_frames(), st.length);
  }
  // 60 blocks of 128 frames make 64 frames of 2.5 ms or 32 of 5 ms; a change of length may leave
  // one frame's worth fewer.
  EXPECT_GE(sequence, 64u + 32 + 16 + 32 - 3);
}

// In the uncompressed mode every 2.5 ms of audio also goes out as 16-bit samples, with sequence
// numbers of its own, while the Opus frames go on as before (5 ms here). The samples are the input.
TEST(FrameSender, TheUncompressedModeAddsAFrameOfSamplesPer2Point5Ms) {
  auto sender = make_sender(48000, 128);
  sender.set_uncompressed(true);
  OutgoingFrameQueue queue;
  SineSource sine(440, 48000);
  std::vector<float> pushed;
  std::vector<OutgoingFrame> keep;
  std::uint32_t opus = 0, pcm = 0;
  for (int b = 0; b < 75; ++b) {  // 200 ms
    const auto in = sine.next(128);
    pushed.insert(pushed.end(), in.begin(), in.end());
    sender.push(in.data(), in.size(), {}, queue);
    OutgoingFrame f;
    // Popped by hand, as drain accepts Opus plaintexts only. The two kinds share the queue and are
    // counted separately.
    while (queue.try_pop(f)) {
      const auto parsed = wire::parse_plaintext(common::Bytes(f.bytes.data(), f.length));
      if (const auto* a = std::get_if<wire::AudioPlaintext>(&parsed)) {
        EXPECT_EQ(a->header.sequence, opus++);
        EXPECT_EQ(a->header.frame_length, 240);
      } else {
        const auto* p = std::get_if<wire::PcmPlaintext>(&parsed);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->header.sequence, pcm);
        EXPECT_EQ(p->header.frame_length, 120);
        // 120 frames × 2 channels × 2 bytes.
        ASSERT_EQ(p->samples.size(), 480u);
        for (std::size_t i = 0; i < 240; ++i) {
          const float got = static_cast<float>(common::load_le<std::int16_t>(&p->samples[2 * i])) / 32767.0f;
          // Frame pcm starts at value pcm × 240 of the interleaved input, 120 stereo frames each.
          // The tolerance is one step of the 16-bit scale.
          ASSERT_NEAR(got, pushed[pcm * 240 + i], 1.0f / 32767.0f) << "frame " << pcm << " sample " << i;
        }
        // Advanced only after the samples are compared, because it is also the index into pushed.
        ++pcm;
      }
    }
  }
  // 75 × 128 = 9600 frames, which make 80 frames of samples and 40 Opus frames with nothing left
  // over.
  EXPECT_EQ(pcm, 75u * 128 / 120);
  EXPECT_EQ(opus, 75u * 128 / 240);
  sender.set_uncompressed(false);
  const auto in = sine.next(480);
  sender.push(in.data(), in.size(), {}, queue);
  const auto rest = drain(queue, keep);  // Opus alone again
  // 480 frames make two Opus frames of 240; frames of samples would have added four more.
  EXPECT_EQ(rest.size(), 2u);
}

TEST(FrameSender, ABlockOf1000FramesGivesFourPlaintextsAndKeeps40) {
  auto sender = make_sender(48000, 1000);
  OutgoingFrameQueue queue;
  const auto in = SineSource(440, 48000).next(1000);
  EXPECT_TRUE(sender.push(in.data(), in.size(), {}, queue));
  // 1000 = 4 × 240 + 40.
  EXPECT_EQ(queue.size_approx(), 4u);
  EXPECT_EQ(sender.pending_frames(), 40u);
  EXPECT_EQ(sender.next_sequence(), 4u);
}

TEST(FrameSender, At44100ItMakes200PlaintextsPerSecondInBlockBursts) {
  auto sender = make_sender(44100, 512);
  OutgoingFrameQueue queue;
  SineSource sine(440, 44100);
  std::vector<OutgoingFrame> keep;
  std::size_t total = 0;
  std::size_t blocks = 0;
  for (std::size_t frames = 0; frames < 10 * 44100; frames += 512, ++blocks) {
    const auto in = sine.next(512);
    sender.push(in.data(), in.size(), {}, queue);
    const std::size_t n = drain(queue, keep).size();
    if (blocks > 0) {
      // 512 frames at 44.1 kHz become about 557 at 48 kHz, or 2.3 frames of 240, hence two in some
      // blocks and three in others.
      EXPECT_TRUE(n == 2 || n == 3) << n << " in block " << blocks;
    }
    total += n;
  }
  // 10 s and a little of a last block; the resampler holds back 16 frames of context.
  const double seconds = static_cast<double>(blocks * 512) / 44100;
  // 862 blocks last about 10.008 s, so some 2001.6 plaintexts are due. The tolerance of one covers
  // the unfinished last frame and the resampler's context, which is less than a tenth of a frame.
  EXPECT_NEAR(static_cast<double>(total), 200 * seconds, 1.0);
}

TEST(FrameSender, AFullQueueDropsPlaintextsButSequenceNumbersAdvance) {
  auto sender = make_sender(48000, 240);
  OutgoingFrameQueue queue;
  SineSource sine(440, 48000);
  for (int block = 0; block < 300; ++block) {
    const auto in = sine.next(240);
    sender.push(in.data(), in.size(), {}, queue);
  }
  EXPECT_EQ(queue.size_approx(), kOutgoingFrameQueueCapacity);
  EXPECT_EQ(sender.next_sequence(), 300u);
  std::vector<OutgoingFrame> keep;
  const auto plaintexts = drain(queue, keep);
  // A full queue keeps what it has and the newest plaintexts are lost: 0 to 255 are held, 256 to
  // 299 are gone.
  EXPECT_EQ(plaintexts.back().header.sequence, 255u);

  const auto in = sine.next(240);
  EXPECT_TRUE(sender.push(in.data(), in.size(), {}, queue));
  // Once there is room the stream resumes at 300, so the receiver can see from the gap how many
  // frames are missing.
  ASSERT_EQ(drain(queue, keep).front().header.sequence, 300u);
}

// The frames decode back to the input: a sine correlates with the input delayed by the codec's
// look-ahead (and, at 44.1 kHz, by the resampler's).
TEST(FrameSender, FramesDecodeBackToTheInput) {
  for (const std::uint32_t rate : {48000u, 44100u}) {
    auto sender = make_sender(rate, 256);
    OutgoingFrameQueue queue;
    SineSource input_source(1000, rate);
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<float> decoded, pcm(2 * 240);
    std::vector<OutgoingFrame> keep;
    for (int block = 0; block < 200; ++block) {
      const auto in = input_source.next(256);
      sender.push(in.data(), in.size(), {}, queue);
      for (const auto& p : drain(queue, keep)) {
        const int n = opus_decode_float(decoder, p.primary.data(), static_cast<opus_int32>(p.primary.size()),
                                        pcm.data(), 240, 0);
        ASSERT_EQ(n, 240);
        // One channel is enough, as both carry the same sine.
        for (int i = 0; i < n; ++i)
          decoded.push_back(pcm[2 * static_cast<std::size_t>(i)]);
      }
    }
    opus_decoder_destroy(decoder);

    // The reference: the same sine at 48 kHz; search the delay that fits best.
    SineSource reference_source(1000, 48000, 1);
    const auto reference = reference_source.next(decoded.size());
    double best = -1;
    // A 1 kHz sine repeats every 48 samples at 48 kHz, so several delays fit equally well. The
    // best fit shows that the waveform survived, not how long the delay is.
    for (std::size_t delay = 0; delay < 400; ++delay) {
      double xy = 0, xx = 0, yy = 0;
      // Skipping the first 2400 samples, 50 ms, keeps the start of the stream out of the
      // comparison.
      for (std::size_t i = 2400; i + delay < decoded.size(); ++i) {
        xy += decoded[i + delay] * reference[i];
        xx += decoded[i + delay] * decoded[i + delay];
        yy += reference[i] * reference[i];
      }
      // Dividing by both energies makes the result independent of level; 1 is a perfect match.
      best = std::max(best, xy / std::sqrt(xx * yy));
    }
    EXPECT_GT(best, 0.99) << rate;
  }
}

TEST(FrameSender, PushNeverAllocatesOrLocks) {
  for (const std::uint32_t rate : {48000u, 44100u, 96000u}) {
    auto sender = make_sender(rate, 512);
    OutgoingFrameQueue queue;
    SineSource sine(440, rate);
    // The blocks are made before counting starts, since building a vector allocates.
    std::vector<std::vector<float>> blocks;
    for (std::size_t b = 0; b < 200; ++b)
      blocks.push_back(sine.next(64 + (b * 97) % 449));
    OutgoingFrame sink;
    // Block sizes run from 64 to at most 512 frames, the limit given to the sender. Emptying the
    // queue after each push keeps it from filling up, so the pushes counted here go on storing
    // frames instead of dropping them.
    const auto counts = test::count_realtime_violations([&] {
      for (const auto& block : blocks) {
        sender.push(block.data(), block.size(), {}, queue);
        while (queue.try_pop(sink)) {
        }
      }
    });
    EXPECT_EQ(counts.allocations, 0u) << rate;
    EXPECT_EQ(counts.frees, 0u) << rate;
    EXPECT_EQ(counts.unmaps, 0u) << rate;
    EXPECT_EQ(counts.locks, 0u) << rate;
  }
}

}  // namespace
}  // namespace varnik::akis::gonderici
