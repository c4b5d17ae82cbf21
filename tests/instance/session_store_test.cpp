#include "instance/session_store.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "instance/identity_store.hpp"
#include "support/temp_dir.hpp"

namespace varnik::instance {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A minimal session in the two parts that take expects: the public object under acik and the
// secret one under gizli.
json session(const std::string& name, const std::string& ticket) {
  return {{"acik", {{"ad", name}, {"esler", json::array({{{"kimlik", "p"}, {"gain", 0.5}}})}}},
          {"gizli", {{"bilet", ticket}, {"davetler", {{"p", "CODE"}}}}}};
}

json message_of(const SessionStore& store) {
  return json::parse(store.snapshot().message);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SessionStore, KeepsThePublicPartForTheProjectAndTheSecretsInAnOwnerOnlyFile) {
  test::TempDir dir;
  const auto folder = dir.path() / "oturumlar";
  SessionStore store(folder);
  EXPECT_EQ(store.snapshot().message, R"({"oturum":null,"type":"oturum"})");
  EXPECT_EQ(store.public_text(), "");

  ASSERT_EQ(store.take(session("Ayse", "c0ffee"), 7), std::nullopt);
  const auto shown = store.snapshot();
  EXPECT_EQ(shown.source, 7u);
  EXPECT_EQ(shown.version, store.version());
  const json given = json::parse(shown.message);
  const std::string id = given["oturum"]["acik"][kSessionIdKey];
  EXPECT_TRUE(is_session_id(id)) << id;
  EXPECT_EQ(given["oturum"]["acik"]["ad"], "Ayse");
  EXPECT_EQ(given["oturum"]["gizli"]["bilet"], "c0ffee");

  // The project gets the public part with the id, and nothing secret.
  const std::string project = store.public_text();
  EXPECT_EQ(json::parse(project), given["oturum"]["acik"]);
  EXPECT_EQ(project.find("c0ffee"), std::string::npos);
  EXPECT_EQ(project.find("CODE"), std::string::npos);

  // The secrets: this user's file of the session's id, owner-only, in an owner-only folder.
  store.flush();
  const auto file = folder / (id + ".json");
  EXPECT_EQ(json::parse(read_text(file)), given["oturum"]["gizli"]);
#if !defined(_WIN32)
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif

  // A page cannot choose the id (nor with it the file's name); a new secret replaces the file.
  json renamed = session("Ayse", "beef");
  renamed["acik"][kSessionIdKey] = "../../elsewhere";
  ASSERT_EQ(store.take(renamed, 8), std::nullopt);
  store.flush();
  EXPECT_EQ(message_of(store)["oturum"]["acik"][kSessionIdKey], id);
  EXPECT_EQ(json::parse(read_text(file))["bilet"], "beef");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            1);
  // The same session again (a page saving what it was given) is no change: nobody is told.
  const auto version = store.version();
  ASSERT_EQ(store.take(renamed, 9), std::nullopt);
  EXPECT_EQ(store.version(), version);
  EXPECT_EQ(store.snapshot().source, 8u);

  // The project read back by another instance of this user brings the secrets back ...
  SessionStore reopened(folder);
  const auto before = reopened.version();
  reopened.restore(project);
  EXPECT_GT(reopened.version(), before);
  EXPECT_EQ(reopened.snapshot().source, SessionStore::kNoSource);
  EXPECT_EQ(message_of(reopened)["oturum"]["gizli"]["bilet"], "beef");
  EXPECT_EQ(message_of(reopened)["oturum"]["acik"]["ad"], "Ayse");
  // ... and elsewhere (another user, another computer) only the public part comes back.
  SessionStore elsewhere(dir.path() / "another");
  elsewhere.restore(project);
  EXPECT_EQ(message_of(elsewhere)["oturum"]["gizli"], json::object());
  EXPECT_EQ(message_of(elsewhere)["oturum"]["acik"]["ad"], "Ayse");
}

TEST(SessionStore, RefusesWhatIsNotASessionAndIgnoresABrokenProjectField) {
  test::TempDir dir;
  SessionStore store(dir.path());
  // A session needs both acik and gizli, and both must be objects; these cases lack one, have
  // another type there, or are no object at all.
  for (const json& bad : {json(nullptr), json("x"), json::object(), json{{"acik", json::object()}},
                          json{{"acik", json::array()}, {"gizli", json::object()}},
                          json{{"acik", json::object()}, {"gizli", "secret"}}}) {
    EXPECT_TRUE(store.take(bad, 1)) << bad.dump();
  }
  EXPECT_EQ(store.version(), 0u);
  // This id is lowercase hex, unlike the uppercase one below, so the 100 nested arrays are what
  // must get the text refused.
  const std::string deep =
      R"({"oturum_kimligi":"0123456789abcdef","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  for (const std::string& text : {std::string("not json"), std::string("[1]"), std::string(R"({"ad":"x"})"),
                                  std::string(R"({"oturum_kimligi":"0123456789ABCDEF"})"),
                                  std::string(R"({"oturum_kimligi":"../x"})"), deep}) {
    store.restore(text);
    EXPECT_EQ(store.version(), 0u) << text;
  }
  EXPECT_EQ(store.public_text(), "");
}

TEST(SessionStore, SecretsThatAreNotKeptAsSecretsAreNotRead) {
#if defined(_WIN32)
  GTEST_SKIP() << "permissions are POSIX";
#else
  test::TempDir dir;
  SessionStore store(dir.path());
  ASSERT_EQ(store.take(session("Ayse", "c0ffee"), 1), std::nullopt);
  store.flush();
  const std::string project = store.public_text();
  const std::string id = json::parse(project)[kSessionIdKey];
  ASSERT_EQ(::chmod((dir.path() / (id + ".json")).c_str(), 0644), 0);
  SessionStore reopened(dir.path());
  reopened.restore(project);
  EXPECT_EQ(message_of(reopened)["oturum"]["gizli"], json::object());
#endif
}

#if !defined(_WIN32)
// A page that changes its secrets two hundred times a second gets the file written a few times a
// second, and the last change is in it once the store is flushed or let go.
TEST(SessionStore, SecretsAreWrittenAFewTimesASecondAndTheLastChangeIsKept) {
  test::TempDir dir;
  std::string id;
  std::set<std::pair<ino_t, long>> versions;  // each write makes a new file
  {
    SessionStore store(dir.path());
    const auto start = std::chrono::steady_clock::now();
    int n = 0;
    while (std::chrono::steady_clock::now() - start < 1s) {
      ASSERT_EQ(store.take(session("Ayse", "bilet-" + std::to_string(n++)), 1), std::nullopt);
      if (id.empty()) id = json::parse(store.public_text())[kSessionIdKey];
      struct stat st {};
      if (::stat((dir.path() / (id + ".json")).c_str(), &st) == 0)
        versions.emplace(st.st_ino, st.st_mtim.tv_nsec);
      std::this_thread::sleep_for(5ms);
    }
    store.flush();
    EXPECT_EQ(json::parse(read_text(dir.path() / (id + ".json")))["bilet"], "bilet-" + std::to_string(n - 1));
    EXPECT_GE(n, 100);
    // A change held back when the store is let go is written all the same.
    ASSERT_EQ(store.take(session("Ayse", "son"), 1), std::nullopt);
    ASSERT_EQ(store.take(session("Ayse", "en son"), 1), std::nullopt);
  }
  EXPECT_LE(versions.size(), 1s / kSecretsWriteGap + 2);
  EXPECT_EQ(json::parse(read_text(dir.path() / (id + ".json")))["bilet"], "en son");
}
#endif

// The instance's key pair: made and kept beside the secrets before any page, named in the project
// only by the session's id, given back to this user's next instance of the project, and to no
// second instance of it in the same process.
TEST(SessionStore, KeepsTheKeyPairBesideTheSecretsForThisUserAndOneInstance) {
  test::TempDir dir;
  const auto folder = dir.path() / "oturumlar";
  std::string project;
  sifre::PublicKey key{};
  {
    SessionStore store(folder);
    const auto first = store.identity();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->fresh);
    key = first->identity.public_key;
    EXPECT_EQ(store.identity()->identity.public_key, key);
    // No page yet: the project names the session, so that the pair comes back with it.
    project = store.public_text();
    const std::string id = json::parse(project)[kSessionIdKey];
    const auto file = folder / (id + kIdentityFileSuffix);
    ASSERT_TRUE(std::filesystem::exists(file));
#if !defined(_WIN32)
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    ASSERT_EQ(store.take(session("Ayse", "c0ffee"), 1), std::nullopt);
    EXPECT_EQ(json::parse(store.public_text())[kSessionIdKey], id);
    // The secret key is in its file only: not in the project, nor in what the pages get.
    const std::string secret = read_text(file);
    EXPECT_EQ(secret.size(), 44u);
    EXPECT_EQ(store.public_text().find(secret), std::string::npos);
    EXPECT_EQ(store.snapshot().message.find(secret), std::string::npos);
    project = store.public_text();
  }
  SessionStore reopened(folder);
  reopened.restore(project);
  ASSERT_TRUE(reopened.identity());
  EXPECT_EQ(reopened.identity()->identity.public_key, key);
  EXPECT_FALSE(reopened.identity()->fresh);

  // A duplicated track in the same host: the same project, another musician.
  SessionStore twin(folder);
  twin.restore(project);
  ASSERT_TRUE(twin.identity());
  EXPECT_NE(twin.identity()->identity.public_key, key);
  EXPECT_TRUE(twin.identity()->fresh);
  EXPECT_NE(json::parse(twin.public_text())[kSessionIdKey], json::parse(project)[kSessionIdKey]);
  EXPECT_EQ(message_of(twin)["oturum"]["gizli"]["bilet"], "c0ffee");  // with a copy of the secrets
  EXPECT_EQ(reopened.identity()->identity.public_key, key);

  // Another user or computer: a fresh pair.
  SessionStore elsewhere(dir.path() / "another");
  elsewhere.restore(project);
  ASSERT_TRUE(elsewhere.identity());
  EXPECT_NE(elsewhere.identity()->identity.public_key, key);
  EXPECT_TRUE(elsewhere.identity()->fresh);
}

}  // namespace
}  // namespace varnik::instance
