#pragma once
// Small GLib helpers of the window host: owners for GLib memory and GObject references, and the
// hop onto the GTK thread.

#include <glib-object.h>

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace bv {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
// A string GLib allocated for us.
using GText = std::unique_ptr<char, GFreeDeleter>;

// Owns one reference to a GObject (or anything released with g_object_unref).
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a *_new() result).
  static GRef adopt(T* object) { return GRef(object); }
  // Adds a reference of its own to an object somebody else owns.
  static GRef share(T* object) {
    if (object) g_object_ref(object);
    return GRef(object);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference over to the caller.
  T* release() { return std::exchange(object_, nullptr); }
  void reset(T* object = nullptr) {
    if (object_) g_object_unref(object_);
    object_ = object;
  }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Owns one reference to a boxed GLib value released with `Unref`.
template <class T, void (*Unref)(T*)>
struct GBoxDeleter {
  void operator()(T* p) const {
    if (p) Unref(p);
  }
};
template <class T, void (*Unref)(T*)>
using GBox = std::unique_ptr<T, GBoxDeleter<T, Unref>>;

using GBytesRef = GBox<GBytes, g_bytes_unref>;

inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `fn` on the GTK thread as soon as it is free, in order with every other call made this way
// from the same thread.
inline void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `fn` on the GTK thread and waits for it (directly when already there).
template <class R>
R run_on_main(std::function<R()> fn) {
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  return future.get();
}

}  // namespace bv
