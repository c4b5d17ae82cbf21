/*
 * Checks the small JSON file that tells a process id, port and token: writing to text and reading
 * back, the refusal of malformed text, and the life of the file in a directory. Text and file are
 * tried apart, so a failure shows which side broke.
 */
#include "ws_streamer/connection_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace varnik::ws_streamer {
namespace {

// 43 characters from the URL-safe base64 alphabet, the length that 32 bytes take without padding.
// Two refused texts below are made from it: one cuts it to 42, the other keeps 43 but ends in =.
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";

TEST(ConnectionFile, TextRoundTripsAndAnythingElseIsRefused) {
  const ConnectionInfo info{4242, 40123, kToken};
  const std::string text = connection_file_text(info);
  EXPECT_EQ(text, R"({"pid":4242,"port":40123,"token":")" + kToken + R"("})");
  const auto back = parse_connection_file(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, 4242u);
  EXPECT_EQ(back->port, 40123);
  EXPECT_EQ(back->token, kToken);
  // Unknown keys are passed over, so a file with more in it still reads.
  EXPECT_TRUE(parse_connection_file(R"({"extra":[1],"pid":1,"port":1,"token":")" + kToken + R"("})"));

  const std::string tail = R"(,"token":")" + kToken + R"("})";
  for (const std::string& bad : std::vector<std::string>{
           std::string(),
           std::string("[]"),
           std::string("not json"),
           R"({"pid":1,"port":0)" + tail,      // no server
           R"({"pid":1,"port":65536)" + tail,  // no port
           R"({"pid":1,"port":-1)" + tail,
           R"({"pid":1,"port":"40123")" + tail,
           R"({"pid":-1,"port":1)" + tail,
           R"({"port":1)" + tail,
           R"({"pid":1,"port":1,"token":")" + kToken.substr(1) + R"("})",
           R"({"pid":1,"port":1,"token":")" + kToken.substr(1) + R"(="})",
           std::string(R"({"pid":1,"port":1,"token":5})"),
           R"({"pid":1,"port":1})" + std::string(kMaxConnectionFileBytes, ' '),
       }) {
    EXPECT_FALSE(parse_connection_file(bad)) << bad.substr(0, 100);
  }
}

TEST(ConnectionFile, WrittenInPlaceOfAStaleOneAndRemoved) {
  test::TempDir dir;
  const auto file = connection_file_path(dir.path(), 40123);
  EXPECT_EQ(file, dir.path() / "instances" / "40123.json");
  EXPECT_EQ(write_connection_file(dir.path(), {1, 40123, kToken}), std::nullopt);
  // The port alone names the file, so the second write replaces pid 1 with pid 2.
  EXPECT_EQ(write_connection_file(dir.path(), {2, 40123, kToken}), std::nullopt);  // a crashed one's
  EXPECT_EQ(read_connection_file(dir.path(), 40123)->pid, 2u);
  EXPECT_FALSE(read_connection_file(dir.path(), 40124));
  remove_connection_file(dir.path(), 40123);
  EXPECT_FALSE(std::filesystem::exists(file));
  remove_connection_file(dir.path(), 40123);  // gone already: nothing happens
}

}  // namespace
}  // namespace varnik::ws_streamer
