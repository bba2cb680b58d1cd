#pragma once
// The C interface of libxkorvau.so, for the programs that load it by name.
// Paths are zero-terminated 8-bit strings in the system code page (UTF-8 here).
// Only the low byte of outsyntax counts. Results: 0 written; -1 no DICOM data
// dictionary; -2 filein is not a regular file holding DICOM data; -3 the pixel data
// could not be brought out of its (encode) or into the target (decode)
// representation, which includes JPEG frames whose size differs from the data
// set's rows, columns or samples per pixel and JPEG data the decoder finds damaged;
// -4 the data set cannot be written in the target transfer syntax; -5 fileout
// could not be written, or names something that exists but is not a regular file
// (a folder, FIFO, device or socket), which is left alone. fileout may name filein,
// and may be a symbolic link, also one whose file does not exist yet: the link
// stays and the file it names is written. A failed call leaves both the input and
// any existing fileout as they were.

#ifdef __cplusplus
extern "C" {
#endif

// outsyntax: 1 JPEG lossless SV1 (.70), 2 JPEG lossless (.57), 3 baseline (.50),
// 4 extended (.51), 5 spectral selection (.53), 6 full progression (.55); any other
// value as 1. quality is the JPEG quality factor of the lossy targets. IsMetafile
// non-zero writes a Part 10 file, zero the bare data set.
int encode_jpeg(const char* filein, const char* fileout, int outsyntax, int quality, int IsMetafile);

// outsyntax: 1 implicit VR little endian, 3 explicit VR big endian, any other
// value explicit VR little endian.
int decode_jpeg(const char* filein, const char* fileout, int outsyntax, int IsMetafile);

// DCMTK's log lines. From the first call of any export on, every message of
// DCMTK's "dcmtk" logger goes to the function set here, one line per call,
// and no longer to standard error: the library adds its own appender to that
// logger and takes it off the console appender. Levels are the system log's
// (below). Calls of fn are serialised; once set_log_jpeg has returned, the
// function it replaced is not called again. fn may call set_log_jpeg. With no
// function set (NULL) the lines are dropped.
// DCMTK's logger is one per process: a host that uses DCMTK itself has its own
// messages under "dcmtk" passed to fn too (or dropped), not printed.
#define KORVA_LOG_ERROR 2   // DCMTK's fatal and error messages
#define KORVA_LOG_WARNING 3 // warnings
#define KORVA_LOG_PROCESS 4 // information
#define KORVA_LOG_DEBUG 5   // debug and trace
typedef void (*korva_log_jpeg_fn)(int level, const char* line, void* user);
void set_log_jpeg(korva_log_jpeg_fn fn, void* user);

typedef int (*korva_encode_jpeg_fn)(const char*, const char*, int, int, int);
typedef int (*korva_decode_jpeg_fn)(const char*, const char*, int, int);
typedef void (*korva_set_log_jpeg_fn)(korva_log_jpeg_fn, void*);

#ifdef __cplusplus
}
#endif
