// Owners for COM references and for strings that COM servers allocate: each reference the
// program takes is given back exactly once, on every path.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "sys/log.h"
#include "sys/utf16.h"

namespace desktop {

// One reference to a COM object.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already owns.
  static ComRef Adopt(T* p) {
    ComRef r;
    r.p_ = p;
    return r;
  }
  // Takes a reference of its own to an object borrowed from the caller.
  static ComRef Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  ComRef(const ComRef& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComRef& operator=(ComRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For an out-parameter that hands over a reference; what was held is given back first.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A zero-terminated UTF-16 string that a COM server allocated for the caller.
class TaskString {
 public:
  TaskString() = default;
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { CoTaskMemFree(p_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(p_, nullptr));
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  // The text in UTF-8; empty when there is none.
  std::string str() const { return p_ ? sys::Narrow(p_) : std::string(); }

 private:
  LPWSTR p_ = nullptr;
};

// A callback object of the one-method kind that COM servers call back through: `Invoke` with two
// arguments. It lives as long as anybody holds a reference.
template <class Interface, const GUID& kIID, class A, class B>
class ComHandler final : public Interface {
 public:
  using Fn = std::function<void(A, B)>;
  static ComRef<Interface> Make(Fn fn) {
    return ComRef<Interface>::Adopt(new ComHandler(std::move(fn)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIID)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override {
    // Nothing may unwind into the caller's frames, which are not this program's.
    try {
      fn_(a, b);
    } catch (const std::exception& e) {
      sys::Log(std::string("callback: ") + e.what());
    }
    return S_OK;
  }

 private:
  explicit ComHandler(Fn fn) : fn_(std::move(fn)) {}
  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

}  // namespace desktop
