#pragma once
// The host's transport as the audio path sees it on one block, carried in every audio packet.

namespace varnik::akis::ag {

struct TransportSnapshot {
  double beats = 0.0;    // position in quarter notes
  float tempo = 120.0f;  // beats per minute; 120 when the host gives none
  bool playing = false;
};

}  // namespace varnik::akis::ag
