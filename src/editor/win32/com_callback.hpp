#pragma once
// The two pieces of COM the editor needs around WebView2: a counted reference to an interface, and
// an event or completion handler that calls a function. Editor thread only, like every WebView2
// object.

#include <windows.h>

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

namespace varnik::editor::win32 {

// Holds one reference to a COM object and releases it when it goes.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Takes a reference the caller already owns (as an out parameter hands it over).
  static ComRef adopt(T* object) noexcept {
    ComRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own.
  explicit ComRef(T* object) noexcept : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComRef(const ComRef& other) noexcept : ComRef(other.object_) {}
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() noexcept {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  // For an out parameter: drops what is held and lets the callee store a new reference.
  T** put() noexcept {
    reset();
    return &object_;
  }
  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// An object of ours that implements interface `I` (identified by `iid`): counted, answering for
// `I` and IUnknown. Made with one reference; goes with the last.
template <typename I>
class ComObject : public I {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, iid_) || IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;

 private:
  const IID iid_;
  std::atomic<ULONG> count_{1};
};

// A handler of interface `I` (one Invoke(Args...) method) that calls `function`.
template <typename I, typename... Args>
class Callback final : public ComObject<I> {
 public:
  using Function = std::function<HRESULT(Args...)>;
  Callback(const IID& iid, Function function) : ComObject<I>(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_ ? function_(args...) : S_OK; }

 private:
  Function function_;
};

// A new handler with one reference, held by the returned ComRef.
template <typename I, typename... Args>
ComRef<I> make_callback(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> function) {
  return ComRef<I>::adopt(new Callback<I, Args...>(iid, std::move(function)));
}

}  // namespace varnik::editor::win32
