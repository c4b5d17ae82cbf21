#pragma once
// The host's transport as one block sees it: what the plug-in framework reads from the host and
// the stream engine carries in every audio packet.

namespace varnik::common {

struct TransportSnapshot {
  double beats = 0.0;    // position in quarter notes
  float tempo = 120.0f;  // beats per minute; 120 when the host gives none
  bool playing = false;
};

}  // namespace varnik::common
