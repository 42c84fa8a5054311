// Console services of the command-line host, one file per platform beside this header
// (pdx_console_posix.cpp, pdx_console_win32.cpp), so that the host itself asks no platform
// question.
#pragma once

#include <stdio.h>

// True when the stream writes to a terminal (a progress bar can be redrawn in place).
bool PdxIsTerminal(FILE *stream);

// Calls handler on every Ctrl-C (and Ctrl-Break on Windows) instead of ending the process. On
// POSIX systems the handler runs inside a signal handler, on Windows on a thread of its own: it
// may only set flags, call PdxWriteError and end the process with _Exit.
void PdxOnInterrupt(void (*handler)(void));

// Writes text to standard error at once, unbuffered; safe inside the interrupt handler.
void PdxWriteError(const char *text);

// The separator the library puts into the paths it forms.
char PdxDirSep();
