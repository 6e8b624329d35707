#pragma once
// A request's context: an immutable chain of key/value frames. Adding a value makes a new frame
// on top; older frames are shared, never changed. Cancellation is not carried here: connections
// cancel their coroutines through their own cancellation signal.
#include <memory>
#include <utility>

namespace zerran::common {

// A typed key; its address is its identity, so each key is a distinct static object.
template <typename T>
struct ContextKey {
  const char* name;
};

class Context {
 public:
  Context() = default;

  template <typename T>
  [[nodiscard]] Context With(const ContextKey<T>& key, std::shared_ptr<T> value) const {
    return Context(std::make_shared<const Frame>(Frame{&key, std::move(value), head_}));
  }

  // The value of the nearest frame under this key, or nullptr.
  template <typename T>
  T* Get(const ContextKey<T>& key) const {
    for (const Frame* f = head_.get(); f != nullptr; f = f->parent.get()) {
      if (f->key == &key) return static_cast<T*>(f->value.get());
    }
    return nullptr;
  }

  template <typename T>
  std::shared_ptr<T> GetShared(const ContextKey<T>& key) const {
    for (const Frame* f = head_.get(); f != nullptr; f = f->parent.get()) {
      if (f->key == &key) return std::static_pointer_cast<T>(f->value);
    }
    return nullptr;
  }

 private:
  struct Frame {
    const void* key;
    std::shared_ptr<void> value;
    std::shared_ptr<const Frame> parent;
  };
  explicit Context(std::shared_ptr<const Frame> head) : head_(std::move(head)) {}

  std::shared_ptr<const Frame> head_;
};

// Background work that must outlive a request keeps the request's values; since a Context carries
// no cancellation, the detached copy is the context itself.
inline Context ToBackgroundDetachedContext(const Context& ctx) { return ctx; }

}  // namespace zerran::common
