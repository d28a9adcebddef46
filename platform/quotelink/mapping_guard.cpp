#include "platform/quotelink/mapping_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <mutex>

namespace quotelink {
namespace {

struct sigaction g_previous {};
thread_local sigjmp_buf* t_jump = nullptr;

void OnBusError(int sig, siginfo_t* info, void* context) {
  if (t_jump != nullptr) siglongjmp(*t_jump, 1);
  // Not ours: hand it to the previous handler, or let the default action end the process when the
  // faulting instruction runs again.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
  } else {
    signal(SIGBUS, SIG_DFL);
  }
}

void Install() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  // SA_NODEFER: SIGBUS stays unblocked while the handler runs (the jump out does not restore masks).
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool GuardedRead(void (*fn)(void*), void* arg) {
  static std::once_flag installed;
  std::call_once(installed, Install);
  sigjmp_buf jump;
  sigjmp_buf* const outer = t_jump;
  if (sigsetjmp(jump, 0) != 0) {
    t_jump = outer;
    // The jump left the handler without restoring the signal mask; a sanitizer's handler in front
    // of ours may have blocked SIGBUS for its run. Unblock it, or the next fault would be fatal.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return false;
  }
  t_jump = &jump;
  fn(arg);
  t_jump = outer;
  return true;
}

}  // namespace quotelink
