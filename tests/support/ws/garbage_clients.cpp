#include "support/ws/garbage_clients.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <random>
#include <string>

#include "support/ws/ws_client.hpp"

namespace varnik::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string random_bytes(std::mt19937& random, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(random() & 0xFF);
  return s;
}

}  // namespace

GarbageClients::GarbageClients(std::uint16_t port, int held_open) {
  const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"), port);

  // Handshakes that stop half-way and stay open until the server gives up on them.
  threads_.emplace_back([this, server, held_open] {
    asio::io_context io;
    std::vector<tcp::socket> sockets;
    const std::string half = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    for (int i = 0; i < held_open && !stop_.load(); ++i) {
      tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(server, ec);
      if (!ec) asio::write(s, asio::buffer(half), ec);
      sockets.push_back(std::move(s));
    }
    while (!stop_.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });

  // Refused handshakes, as fast as they go.
  threads_.emplace_back([this, port] {
    while (!stop_.load()) {
      if (!WsClient::connect(port, std::string("https://evil.example"))) ++refused_;
    }
  });

  // Pages that send what no page sends: a frame beyond the message limit, text that is no UTF-8,
  // binary junk; each ends its session one way or another.
  threads_.emplace_back([this, port] {
    std::mt19937 random(7);
    const std::string oversized(1536 * 1024, '[');
    while (!stop_.load()) {
      if (auto page = WsClient::connect(port)) {
        for (int i = 0; i < 20; ++i)
          page->send_binary(random_bytes(random, 4096));
        page->send_text("{\"type\":\"gonder\",\"acik\":\xC3\x28}");
        if (auto again = WsClient::connect(port)) again->send_binary(oversized);
        ++junk_sessions_;
      }
    }
  });

  // Raw junk that is no HTTP request.
  threads_.emplace_back([this, server] {
    std::mt19937 random(11);
    asio::io_context io;
    while (!stop_.load()) {
      tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(server, ec);
      if (ec) continue;
      asio::write(s, asio::buffer(random_bytes(random, 65536)), ec);
      ++raw_junk_;
    }
  });
}

GarbageClients::~GarbageClients() {
  stop();
}

void GarbageClients::stop() {
  stop_.store(true);
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

GarbageClients::Counts GarbageClients::counts() const {
  return {refused_.load(), junk_sessions_.load(), raw_junk_.load()};
}

}  // namespace varnik::test
