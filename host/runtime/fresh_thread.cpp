#include "host/runtime/fresh_thread.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <cstring>
#include <exception>
#include <string>

#include "host/model/host_error.hpp"

namespace host {
namespace {

struct ThreadWork {
  const std::function<void()>* body;
  std::exception_ptr error;
};

extern "C" void* run_thread_work(void* argument) {
  auto* work = static_cast<ThreadWork*>(argument);
  try {
    (*work->body)();
  } catch (...) {
    work->error = std::current_exception();
  }
  return nullptr;
}

std::size_t main_thread_stack_bytes() {
  constexpr std::size_t kWhenUnlimited = std::size_t{8} << 20;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kWhenUnlimited;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

void run_on_fresh_thread(const std::function<void()>& body) {
  ThreadWork work{&body, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, main_thread_stack_bytes());
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attributes, run_thread_work, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) throw HostError(std::string("cannot start a thread for the run: ") + std::strerror(error));
  ::pthread_join(thread, nullptr);
  if (work.error) std::rethrow_exception(work.error);
}

}  // namespace host
