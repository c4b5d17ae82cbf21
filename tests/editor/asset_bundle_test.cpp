/*
 * Checks the embedded web assets from the folder to the answered request. Both bundles are
 * compared row by row with their folders on disk, which are read anew at run time, so a stale or
 * reordered bundle shows up as a difference. A table then fixes how a path's ending picks its
 * content type. The last test sends URLs through serve_asset_request against the fixture bundle
 * and checks the answer, its body and the log lines together.
 */
#include "editor/assets/asset_bundle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editor/assets/asset_request.hpp"
#include "editor/assets/web_bundle.hpp"
#include "support/process_log.hpp"

namespace varnik::editor::assets {

// Declared outside the unnamed namespace, since the same declaration inside it would name a
// different function with internal linkage.
const AssetBundle& fixture_bundle();

namespace {

// Built from pointer and size, so zero bytes inside an asset stay in the string.
std::string text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every file under `dir` (dot files too), by its "/"-separated path in byte order, with its bytes.
std::vector<std::pair<std::string, std::string>> files_under(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    out.emplace_back(item.path().lexically_relative(dir).generic_string(),
                     std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Directory iteration has no set order. Pairs compare by path first, and strings compare as
  // unsigned bytes, so "Index.html" comes before "__/auth/.htaccess", and that before "a%41.txt".
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the order of entries() and does not sort, so comparing with the sorted files_under also
// checks the bundle's own order.
std::vector<std::pair<std::string, std::string>> rows_of(const AssetBundle& bundle) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const AssetEntry& e : bundle.entries())
    out.emplace_back(std::string(e.path), text_of(e.data));
  return out;
}

// The built bundles hold exactly the files of their folders, byte for byte, sorted by path.
TEST(AssetBundle, HoldsEveryFileOfItsFolderSortedAndByteExact) {
  const auto fixture = files_under(VARNIK_FIXTURE_WEB_DIR);
  EXPECT_EQ(rows_of(fixture_bundle()), fixture);
  EXPECT_EQ(rows_of(web_bundle()), files_under(VARNIK_WEB_DIR));
  // The fixture's names cover what the sorting and the table must get right.
  for (const char* name : {"Index.html", "__/auth/.htaccess", "a%41.txt", "empty.txt", "g\xc3\xb6rsel.png"})
    EXPECT_NE(fixture_bundle().find(name), nullptr) << name;
  ASSERT_NE(find_asset("index.html"), nullptr);
}

// The match is case-sensitive: INDEX.HTML falls back to application/octet-stream. In a.b/c the
// text after the last dot is b/c, which runs across the slash and matches no type.
TEST(AssetBundle, ContentTypeFromTheTextAfterTheLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},
      {"assets/main.js", "application/javascript"},
      {"a.css", "text/css"},
      {"logo.png", "image/png"},
      {"icon.svg", "image/svg+xml"},
      {"m.wasm", "application/wasm"},
      {"favicon.ico", "application/octet-stream"},
      {"init.json", "application/octet-stream"},
      {"ring.wav", "application/octet-stream"},
      {"INDEX.HTML", "application/octet-stream"},
      {"__/auth/handler", "application/octet-stream"},
      {"js", "application/javascript"},  // no dot: the whole path
      {"a.b/c", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases)
    EXPECT_EQ(mime_for_path(path), type) << path;
}

// The cases pin the path rules: query and fragment are cut, and no path or a lone slash means
// index.html, but two slashes alone leave an empty path and a 404. Percent escapes are not
// decoded, so a%41.txt is found under that literal name while %69ndex.html is not.
TEST(AssetRequest, ServesTheResolvedPathOrAnswers404) {
  const struct {
    std::string url;
    std::string path;  // resolved, as logged
    std::uint16_t status;
    std::string type;
  } cases[] = {
      {"varnik://localhost/", "index.html", 200, "text/html"},
      {"varnik://localhost", "index.html", 200, "text/html"},
      {"http://varnik.localhost/index.html", "index.html", 200, "text/html"},
      {"varnik://localhost//index.html", "index.html", 200, "text/html"},
      {"varnik://localhost//", "", 404, ""},
      {"varnik://localhost/assets/main-Ab1.js?v=3#top", "assets/main-Ab1.js", 200, "application/javascript"},
      {"varnik://localhost?x=1", "index.html", 200, "text/html"},
      {"varnik://localhost/assets\\main-Ab1.css", "assets\\main-Ab1.css", 200, "text/css"},
      {"varnik://localhost/INDEX.html", "INDEX.html", 404, ""},
      {"varnik://localhost/index.HTML", "index.HTML", 404, ""},
      {"varnik://localhost/Index.html", "Index.html", 200, "text/html"},
      {"varnik://localhost/favicon.ico", "favicon.ico", 200, "application/octet-stream"},
      {"varnik://localhost/__/auth/init.json", "__/auth/init.json", 200, "application/octet-stream"},
      {"varnik://localhost/sfx/ring.wav", "sfx/ring.wav", 200, "application/octet-stream"},
      {"varnik://localhost/%69ndex.html", "%69ndex.html", 404, ""},
      {"varnik://localhost/a%41.txt", "a%41.txt", 200, "application/octet-stream"},
      {"varnik://localhost/../index.html", "../index.html", 404, ""},
      {"/empty.txt", "empty.txt", 200, "application/octet-stream"},
      {"", "index.html", 200, "text/html"},
  };
  for (const auto& c : cases) {
    // Taken before the call so that lines() holds what this request logged.
    const test::LogMark mark;
    const AssetResponse r = serve_asset_request(fixture_bundle(), c.url);
    EXPECT_EQ(r.status, c.status) << c.url;
    std::vector<std::string> lines = {"[LIB] WebView requested asset path: " + c.path};
    if (c.status == 200) {
      const AssetEntry* entry = fixture_bundle().find(c.path);
      ASSERT_NE(entry, nullptr) << c.url;
      EXPECT_EQ(r.content_type, c.type) << c.url;
      // Compares addresses, not contents: a response holding a copy would fail even with equal
      // bytes.
      EXPECT_EQ(r.body.data(), entry->data.data()) << "the body is the bundle's own bytes";
      EXPECT_EQ(r.body.size(), entry->data.size());
    } else {
      lines.push_back("[LIB] Asset NOT found: " + c.path);
      EXPECT_EQ(r.content_type, std::nullopt) << c.url;
      EXPECT_TRUE(r.body.empty()) << c.url;
    }
    EXPECT_EQ(mark.lines(), lines) << c.url;
  }
}

}  // namespace
}  // namespace varnik::editor::assets
