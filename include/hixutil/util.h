// Process, file and geometry utilities: PID files in the data directory, the
// version line, whole-file reading and writing, frame files and integer
// rectangles.
//
// The functions log their failures to the Android log with the tag
// "hix_util"; nothing throws.
//
// Threads: hix_util_set_data_dir writes the process-wide data directory
// without a lock; call it on the main thread before any other thread starts.
// Every other call may run on any thread: the PID-file calls read the data
// directory and keep the process's claims in a table under a lock of its
// own, so that claims and removals from several threads do not race; the
// file helpers and the rectangle calls touch only their arguments and the
// files they name. Two threads that write the same file at once get what
// the file system makes of it.
#ifndef HIXUTIL_UTIL_H_
#define HIXUTIL_UTIL_H_

#include <stdint.h>
#include <stdio.h>

#include "hixutil/export.h"

// Chooses the data directory, where start-up reads form_factor.cfg and the
// PID files are written: `dir` is an absolute path (copied; trailing slashes
// are dropped), null returns to the built-in one (/data/vek on a device).
// For a daemon that runs elsewhere than on the device, such as a test run
// under a normal user. Call it on the main thread before
// hix_util_daemon_init() and before any other thread starts. Returns 0, or -1
// (keeping the directory in use) for a relative or too long path.
HIXUTIL_EXPORT int hix_util_set_data_dir(char const* dir);

// Writes `pid` in decimal, nothing else, to the file `name` in the data
// directory (/data/vek unless chosen otherwise), created with mode 0644 less
// the file-creation mask, or truncated. An existing file is written only when
// it is a regular file that the effective user owns and that has no other
// hard link, whatever its mode; it then loses group's and others' write
// bits and keeps the rest. Anything else at the path (a symbolic link, a
// FIFO, a device, another user's file, a second name of a file) is refused
// and left as it is. Returns 0, or -1 when the arguments are bad or the file
// cannot be written completely.
HIXUTIL_EXPORT int hix_util_declare_pid(int pid, char const* name);

// The single-instance form of hix_util_declare_pid(): takes an exclusive
// lock that the process holds until hix_util_remove_declare_pid(name) or its
// end, then writes `pid` into the PID file `name` under the same rules. The
// lock is on the file `name` with ".lock" added beside it, created 0600 less
// the mask (opened under the same rules; one that group or others may open is
// replaced), so that no other user can take or hold it; the PID file stays
// readable. When another process holds the lock, returns -1, logs a line,
// and changes nothing: the line names that process's pid as the running
// instance when the kernel's table of locks shows a live process holding
// it, and says that the holder could not be identified otherwise. A daemon
// that gets -1 here is a second instance and stops before it touches any
// of the first one's files. A claim that fails leaves no file that it
// created. The lock is not passed to programs the process runs. Returns 0,
// or -1.
HIXUTIL_EXPORT int hix_util_claim_pid(int pid, char const* name);

// Deletes the PID file `name` from the data directory, and its lock file
// when there is one; when this process holds it with hix_util_claim_pid(),
// lets it go. A file whose lock another process holds is left in place.
// Returns 0 when the PID file was deleted, -1 otherwise.
HIXUTIL_EXPORT int hix_util_remove_declare_pid(char const* name);

// Logs one line with the versions of the framework and the driver layer
// (from hix_get_version()) and of the calculation library; a null
// `calc_name` or `calc_version` is shown as "-".
HIXUTIL_EXPORT void hix_util_print_US_version(char const* calc_name, char const* calc_version);

// Creates or truncates `path` and writes `count` 4-byte words from `data` to
// it, as they are in memory. A new file gets mode 0644 less the
// file-creation mask; one that is there keeps its mode. A symbolic link is
// followed only when the effective user or the owner of its directory owns
// it. The open never waits (a FIFO without a reader fails); the writes wait
// as a pipe's do, for a FIFO's reader that pauses. Failures are logged only.
HIXUTIL_EXPORT void hix_util_write_file(char const* path, void* data, unsigned int count);

// Reads the whole file `path` into a block from malloc(), which the caller
// frees, and sets `size` to its length in bytes. Returns null on failure.
HIXUTIL_EXPORT void* hix_util_malloc_read(char const* path, unsigned int& size);

// Creates or truncates a file and opens it for reading and writing ("w+"
// when `text` is true, else "wb+"); the caller closes the stream. A name with
// a slash is the whole path; any other is appended to `prefix` as it is.
// The file is created and opened as by hix_util_write_file(). Returns null
// on failure.
HIXUTIL_EXPORT FILE* hix_util_get_file(char* name, char* prefix, bool text);

// hix_util_get_file(name, prefix, false).
HIXUTIL_EXPORT FILE* hix_util_get_frame_file(char* name, char* prefix);

// An integer rectangle. Its right edge x + width and bottom edge y + height
// belong to it.
struct Rect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// Returns 1 when the point (x, y) lies in `rect`, edges included, else 0
// (also for a null `rect`).
HIXUTIL_EXPORT int rect_contains(int x, int y, Rect* rect);

// Stores in `rect` the rectangle spanned by the corners (x1, y1) and
// (x2, y2); an extent beyond the 32-bit range is stored as INT32_MAX.
// Returns 0, or 1 (leaving `rect` untouched) for a null `rect` or two equal
// points.
HIXUTIL_EXPORT int rect_from_points(int x1, int y1, int x2, int y2, Rect* rect);

#endif  // HIXUTIL_UTIL_H_
