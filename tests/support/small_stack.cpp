/*
 * Hands the caller's function by pointer to a pthread, whose attributes can set a stack size,
 * which std::thread cannot.
 */
#include "tests/support/small_stack.h"

#include <pthread.h>

#include <stdexcept>
#include <string>

namespace veltra {

void runOnSmallStack(const std::function<void()>& action, std::size_t stackBytes) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_t thread;
  const auto run = [](void* data) -> void* {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
  };
  const int created =
      pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&action));
  pthread_attr_destroy(&attributes);
  if (created != 0) throw std::runtime_error("pthread_create failed: " + std::to_string(created));
  // The thread uses `action` through a pointer, so this function must not return before it ends.
  pthread_join(thread, nullptr);
}

}  // namespace veltra
