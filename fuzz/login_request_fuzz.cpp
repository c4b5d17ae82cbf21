// Requests to the sign-in receiver from anyone on the machine (or any web page the browser shows):
// the reader must stay within its bounds whatever the bytes, and the router must answer whatever
// the reader lets through. The first byte picks how the rest is cut into reads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ortak/yerel_giris/receiver_request.hpp"
#include "ortak/yerel_giris/request_router.hpp"

using namespace varnik::ortak::yerel_giris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = std::size_t{data[0]} * 17 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto request = read_request_from_bytes(bytes, chunk);
  if (!request) return 0;
  LoginState state(std::string(64, 'a'));
  const auto response = route_request(*request, state);
  const auto head = format_response_head(response);
  volatile std::size_t sink = head.size() + response.body.size();
  (void)sink;
  return 0;
}
