// POSIX console services: isatty, a SIGINT handler, write(2).
#include "pdx_console.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

void (*volatile gHandler)(void) = nullptr;

void onSignal(int) {
  void (*handler)(void) = gHandler;
  if (handler) handler();
}

}  // namespace

bool PdxIsTerminal(FILE *stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

void PdxOnInterrupt(void (*handler)(void)) {
  gHandler = handler;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = &onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a press must not make the repair's reads and writes fail
  sigaction(SIGINT, &sa, nullptr);
  // A process may start with the signal blocked (a parent that hands on Ctrl-C starts its
  // children so); one that came before the handler was in place is delivered to it now.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
}

void PdxWriteError(const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

char PdxDirSep() { return '/'; }
