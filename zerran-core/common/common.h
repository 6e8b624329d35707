#pragma once
// Objects that can be closed or interrupted, and the helpers that close them whatever they are.
#include <memory>
#include <vector>

#include "zerran-core/common/errors/errors.h"

namespace zerran::common {

// Root of every object the creator registry makes, so that callers can ask what it is.
class Object {
 public:
  virtual ~Object() = default;
};

class Closable {
 public:
  virtual ~Closable() = default;
  virtual Result<void> Close() = 0;
};

class Interruptible {
 public:
  virtual ~Interruptible() = default;
  virtual void Interrupt() = 0;
};

// Closes the object if it can be closed.
template <typename T>
Result<void> Close(T& object) {
  if (auto* c = dynamic_cast<Closable*>(&object)) return c->Close();
  return {};
}

// Interrupts the object if it can be interrupted, else closes it if it can be closed.
template <typename T>
Result<void> Interrupt(T& object) {
  if (auto* i = dynamic_cast<Interruptible*>(&object)) {
    i->Interrupt();
    return {};
  }
  return Close(object);
}

// Closes every member in order; the failures come back as one combined error.
class ChainedClosable final : public Closable {
 public:
  explicit ChainedClosable(std::vector<std::shared_ptr<Closable>> members) : members_(std::move(members)) {}
  Result<void> Close() override;

 private:
  std::vector<std::shared_ptr<Closable>> members_;
};

}  // namespace zerran::common
