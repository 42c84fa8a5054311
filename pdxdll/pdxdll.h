/* Public interface of the table repair library, for host programs (C and C++).
 *
 * A host registers its cancel flag with SetBreakFlag, then calls FileRecover with the damaged
 * table. The library writes a new, consistent table into a fresh subfolder of the output folder,
 * "Recovered <name> <d>-<Mon>-<yy> <hh>.<mm>.<ss>", and reports its passes through the two
 * callbacks. All functions use the cdecl calling convention. */
#ifndef PDXDLL_H
#define PDXDLL_H

#include <stdint.h>

#if defined(_WIN32)
#define PDXDLL_CALL __cdecl
#if defined(PDXDLL_BUILDING)
#define PDXDLL_API __declspec(dllexport)
#else
#define PDXDLL_API __declspec(dllimport)
#endif
#else
#define PDXDLL_CALL
#define PDXDLL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of FileRecover. */
#define PDX_OK 0                  /* the repair ran to its end */
#define PDX_ERR_ARGUMENT (-2)     /* no source path or output folder, or the log file is the source */
#define PDX_ERR_BLOCK_SIZE (-3)   /* the data block size of the source cannot be determined */
#define PDX_ERR_OPEN (-4)         /* the source cannot be opened */
#define PDX_ERR_WRITE (-5)        /* the recovered table cannot be written; none is left behind */
#define PDX_ERR_READ (-6)         /* the source failed to read after it was opened */
#define PDX_ERR_PATH_TOO_LONG (-7) /* a path does not fit the library's path buffers */
#define PDX_ERR_INTERNAL (-8)     /* out of memory or another internal failure */
#define PDX_ERR_FOLDER_EXISTS (-9) /* a dated subfolder of each name tried (one a second) exists already */
#define PDX_CANCELLED (-1000)     /* cancelled through the break flag */

/* One status line; the second argument is always 0. */
typedef void(PDXDLL_CALL *StatusCallback)(const char *text, int zero);
/* A percentage; the text is always empty and the third argument 0. */
typedef void(PDXDLL_CALL *ProgressCallback)(const char *text, int percent, int zero);

/* Repairs sourcePath into a dated subfolder of outputFolder. reserved3 and reserved6 are not
 * read. logFile may be null or empty: then nothing of the repair is logged. Either callback may
 * be null. Returns one of the result codes above. Calls from several threads take turns; a call
 * made from inside a callback of a running repair returns PDX_ERR_INTERNAL. */
PDXDLL_API int PDXDLL_CALL FileRecover(const char *sourcePath, const char *outputFolder, int32_t reserved3,
                                       StatusCallback status, ProgressCallback progress, int32_t reserved6,
                                       const char *logFile);

/* Registers the host's cancel flag: a non-zero byte asks the running repair to stop. The
 * library only reads the byte. With no flag registered, FileRecover is never cancelled. */
PDXDLL_API void PDXDLL_CALL SetBreakFlag(const volatile unsigned char *flag);

/* Both answer 0; GetDllVersion is another name of isEnvReady. */
PDXDLL_API int PDXDLL_CALL isEnvReady(void);
PDXDLL_API int PDXDLL_CALL GetDllVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* PDXDLL_H */
