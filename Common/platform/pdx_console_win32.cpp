// Windows console services: _isatty, a console control handler, _write.
#include "pdx_console.h"

#include <io.h>
#include <string.h>

#include "win32_native.h"

namespace {

void (*volatile gHandler)(void) = nullptr;

BOOL WINAPI onControl(DWORD event) {
  // FALSE hands close, logoff and shutdown events to the next handler in line, so the system's
  // default one can still end the process.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  void (*handler)(void) = gHandler;
  if (handler) handler();
  return TRUE;  // handled: the process goes on
}

}  // namespace

bool PdxIsTerminal(FILE *stream) { return stream != nullptr && _isatty(_fileno(stream)) != 0; }

void PdxOnInterrupt(void (*handler)(void)) {
  // Stored before the registration, so that the first event already finds it.
  gHandler = handler;
  SetConsoleCtrlHandler(&onControl, TRUE);
}

void PdxWriteError(const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    // A call may take only part of the text; the loop goes on with the rest.
    int n = _write(2, text, (unsigned)left);
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

char PdxDirSep() { return '\\'; }
