/*
 * Gives the host one reference-counted object that describes the plug-in's class and makes
 * instances of it. The host reads the class id through one of the getClassInfo calls and hands it
 * back to createInstance, so both sides use the same host_id_, converted once in the constructor.
 * createInstance pairs a new Plugin with a SingleComponentEffect, which gets the same
 * ClassDescription as the factory. Factory and effects count their references separately.
 */
#include "vst/plugin_factory.hpp"

#include <atomic>
#include <cstring>

#include "common/text16.hpp"
#include "platform/class_id.hpp"
#include "pluginterfaces/base/ipluginbase.h"
#include "vst/single_component_effect.hpp"

namespace varnik::vst {

using namespace Steinberg;
using common::copy_text;
using common::to_utf16;

namespace {

class Factory final : public IPluginFactory3 {
 public:
  explicit Factory(const ClassDescription& d) : d_(d), host_id_(platform::class_id_for_host(d.declared_id)) {}

  // The four interfaces form a single line of inheritance, so one pointer serves them all. An
  // unknown id leaves null in obj and adds no reference.
  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (obj == nullptr) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(interface_id, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(interface_id, IPluginFactory::iid) ||
        FUnknownPrivate::iidEqual(interface_id, IPluginFactory2::iid) ||
        FUnknownPrivate::iidEqual(interface_id, IPluginFactory3::iid)) {
      *obj = static_cast<IPluginFactory3*>(this);
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++references_; }
  uint32 PLUGIN_API release() override {
    // The count is kept in a local because the members are gone after the delete.
    const uint32 left = --references_;
    if (left == 0) delete this;
    return left;
  }

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
    if (info == nullptr) return kInvalidArgument;
    copy_text(d_.factory_vendor, info->vendor, PFactoryInfo::kNameSize);
    copy_text(d_.factory_url, info->url, PFactoryInfo::kURLSize);
    copy_text(d_.factory_email, info->email, PFactoryInfo::kEmailSize);
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
  }
  int32 PLUGIN_API countClasses() override { return 1; }

  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    std::memcpy(info->cid, host_id_.data(), sizeof(TUID));
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(d_.category, info->category, PClassInfo::kCategorySize);
    copy_text(d_.name, info->name, PClassInfo::kNameSize);
    return kResultOk;
  }

  tresult PLUGIN_API createInstance(FIDString cid, FIDString interface_id, void** obj) override {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    // Exactly 16 raw bytes are compared: a class id may hold zero bytes, at which a string
    // comparison would stop early.
    if (cid == nullptr || interface_id == nullptr || std::memcmp(cid, host_id_.data(), sizeof(TUID)) != 0) {
      return kInvalidArgument;
    }
    auto* effect = new SingleComponentEffect(d_, d_.create());
    const tresult r = effect->queryInterface(interface_id, obj);
    // A failed query added no reference, so this call then destroys the effect and the caller is
    // left with null.
    effect->release();  // the query's reference is the caller's
    return r;
  }

  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    std::memcpy(info->cid, host_id_.data(), sizeof(TUID));
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(d_.category, info->category, PClassInfo::kCategorySize);
    copy_text(d_.name, info->name, PClassInfo::kNameSize);
    // Without kDistributable the host must keep component and controller together, as they are one
    // object here.
    info->classFlags = 0;
    copy_text(d_.sub_categories, info->subCategories, PClassInfo2::kSubCategoriesSize);
    copy_text(d_.vendor, info->vendor, PClassInfo2::kVendorSize);
    copy_text(d_.version, info->version, PClassInfo2::kVersionSize);
    copy_text(d_.sdk_version, info->sdkVersion, PClassInfo2::kVersionSize);
    return kResultOk;
  }

  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    std::memcpy(info->cid, host_id_.data(), sizeof(TUID));
    info->cardinality = PClassInfo::kManyInstances;
    copy_text(d_.category, info->category, PClassInfo::kCategorySize);
    // PClassInfoW holds name, vendor, version and SDK version as 16-bit text, but category and
    // subcategories stay 8-bit, hence the two copy functions.
    to_utf16(d_.name, info->name, PClassInfo::kNameSize);
    info->classFlags = 0;
    copy_text(d_.sub_categories, info->subCategories, PClassInfo2::kSubCategoriesSize);
    to_utf16(d_.vendor, info->vendor, PClassInfo2::kVendorSize);
    to_utf16(d_.version, info->version, PClassInfo2::kVersionSize);
    to_utf16(d_.sdk_version, info->sdkVersion, PClassInfo2::kVersionSize);
    return kResultOk;
  }

  tresult PLUGIN_API setHostContext(FUnknown*) override { return kResultOk; }

 private:
  // Private, so that the object can only go through release; a Factory on the stack would not
  // compile.
  ~Factory() = default;

  const ClassDescription& d_;
  const std::array<std::uint8_t, 16> host_id_;
  std::atomic<uint32> references_{1};
};

}  // namespace

IPluginFactory* make_factory(const ClassDescription& description) {
  return new Factory(description);
}

}  // namespace varnik::vst
