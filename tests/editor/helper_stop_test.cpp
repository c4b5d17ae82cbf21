// The plug-in's side of the editor helper, with a shell script standing in for the helper: the
// editor thread that ends the helper is never held for longer than a short grace, whatever the
// helper does.

#include "editor/x11/helper_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace varnik::editor::x11 {
namespace {

// Builds the view it is asked for, then ignores both its socket closing and SIGTERM.
constexpr const char* kDeafHelper =
    "#!/bin/sh\n"
    "trap '' TERM\n"
    "echo $$ > \"$VARNIK_TEST_PID_FILE\"\n"
    "read -r command view rest <&3\n"
    "printf 'built %s\\n' \"$view\" >&3\n"
    "exec sleep 60\n";

TEST(HelperProcess, AHelperDeafToEndingIsKilledAfterAShortGrace) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  const auto script = dir.path() / "helper.sh";
  const auto pid_file = dir.path() / "pid";
  std::ofstream(script) << kDeafHelper;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  test::ScopedEnv env;
  env.set(kHelperVariable, script.string()).set("VARNIK_TEST_PID_FILE", pid_file.string());

  auto& helper = HelperProcess::get();
  const auto view = helper.next_view();
  const auto built = helper.build(view, 9, {}, 1);
  ASSERT_TRUE(built.ok()) << built.error();
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);

  const auto began = std::chrono::steady_clock::now();
  helper.close(view);  // the last view: the helper is ended
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "the editor thread was held";
  EXPECT_EQ(::kill(pid, 0), -1) << "the helper still runs";
  EXPECT_EQ(helper.descriptor(), -1);
}

}  // namespace
}  // namespace varnik::editor::x11
