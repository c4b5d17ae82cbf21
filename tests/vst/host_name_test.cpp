#include "vst/host_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/text16.hpp"
#include "pluginterfaces/vst/ivsthostapplication.h"

namespace varnik::vst {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// A host context that answers IHostApplication with `name`, or refuses it.
class FakeHost final : public IHostApplication {
 public:
  FakeHost(std::u16string name, bool answers) : name_(std::move(name)), answers_(answers) {}
  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, FUnknown::iid) ||
        (answers_ && FUnknownPrivate::iidEqual(interface_id, IHostApplication::iid))) {
      *obj = this;
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++refs_; }
  uint32 PLUGIN_API release() override { return --refs_; }
  tresult PLUGIN_API getName(String128 name) override {
    std::size_t i = 0;
    for (; i < name_.size() && i < 127; ++i)
      name[i] = static_cast<TChar>(name_[i]);
    name[i] = 0;
    return kResultOk;
  }
  tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override {
    *obj = nullptr;
    return kNotImplemented;
  }
  uint32 refs() const { return refs_; }

 private:
  std::u16string name_;
  bool answers_;
  uint32 refs_ = 1;
};

TEST(HostName, FromTheContext) {
  FakeHost ardour(u"Ardour 8.12 \u00e7", true);
  EXPECT_EQ(host_name_of(&ardour), "Ardour 8.12 \xc3\xa7");
  EXPECT_EQ(ardour.refs(), 1u);  // the interface it handed out is released
  FakeHost silent(u"Ardour", false);
  EXPECT_EQ(host_name_of(&silent), "");
  EXPECT_EQ(host_name_of(nullptr), "");
  // 127 units, the most a String128 holds: cut to the longest whole prefix.
  FakeHost longest(std::u16string(127, u'\u00e7'), true);
  std::string thirty_two;
  for (int i = 0; i < 32; ++i)
    thirty_two += "\xc3\xa7";
  EXPECT_EQ(host_name_of(&longest), thirty_two);
}

TEST(HostName, CleanedTable) {
  const std::string sixty_three(63, 'a');
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Ardour", "Ardour"},
      {"Ar\ndour\t\x7f", "Ardour"},  // C0 and DEL dropped
      {"A\xc2\x85"
       "b\xc2\xa0",
       "Ab\xc2\xa0"},                                // C1 dropped, U+00A0 kept
      {std::string(64, 'a'), std::string(64, 'a')},  // exactly the most
      {std::string(65, 'a'), std::string(64, 'a')},
      {sixty_three + "\xc3\xa7", sixty_three},        // a 2-byte character never cut in half
      {sixty_three + "\n" + "b", sixty_three + "b"},  // a dropped one takes no room
      {std::string(62, 'a') + "\xf0\x9f\x8e\xb8", std::string(62, 'a')},
      {"\xc3", "\xc3"},  // a truncated sequence is left to the JSON writer's replacement
  };
  for (const auto& c : cases)
    EXPECT_EQ(clean_host_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace varnik::vst
