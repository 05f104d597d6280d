#include "host/runtime/fresh_thread.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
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
  static const std::size_t bytes = [] {
    constexpr std::size_t kWhenUnlimited = std::size_t{8} << 20;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kWhenUnlimited;
    return static_cast<std::size_t>(limit.rlim_cur);
  }();
  return bytes;
}

// One stack for the threads of this process, one after another: the C
// library gives a thread's own stack back to the kernel page by page as the
// thread ends, so that the next thread would fault its pages in afresh;
// the pages of a stack of our own stay.  Its lowest page is a guard.  A
// thread started while another holds it (none does today) gets a stack of
// the library's.
class SharedStack {
 public:
  // The stack for a new thread, or null when it is taken or cannot be made.
  void* take(std::size_t& size) {
    if (taken_.exchange(true)) return nullptr;
    if (base_ == nullptr && !make()) {
      taken_ = false;
      return nullptr;
    }
    size = size_ - guard_;
    return static_cast<char*>(base_) + guard_;
  }
  void give_back() { taken_ = false; }

 private:
  bool make() {
    guard_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    size_ = main_thread_stack_bytes() + guard_;
    void* memory =
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return false;
    if (::mprotect(memory, guard_, PROT_NONE) != 0) {
      ::munmap(memory, size_);
      return false;
    }
    base_ = memory;
    return true;
  }

  std::atomic<bool> taken_{false};
  void* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t guard_ = 0;
};

SharedStack g_shared_stack;

}  // namespace

void run_on_fresh_thread(const std::function<void()>& body) {
  ThreadWork work{&body, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  std::size_t stack_size = 0;
  void* stack = g_shared_stack.take(stack_size);
  if (stack != nullptr) {
    pthread_attr_setstack(&attributes, stack, stack_size);
  } else {
    pthread_attr_setstacksize(&attributes, main_thread_stack_bytes());
  }
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attributes, run_thread_work, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    if (stack != nullptr) g_shared_stack.give_back();
    throw HostError(std::string("cannot start a thread for the run: ") + std::strerror(error));
  }
  ::pthread_join(thread, nullptr);
  if (stack != nullptr) g_shared_stack.give_back();
  if (work.error) std::rethrow_exception(work.error);
}

}  // namespace host
