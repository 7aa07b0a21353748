#ifndef JPEGERRORJUMP_H
#define JPEGERRORJUMP_H

// libjpeg's fatal errors turned into a jump back to the caller (libjpeg's own
// handler ends the process), with the message kept for the reason shown.
// Usage: cinfo.err = jpeg_std_error(&err.base); err.base.error_exit =
// jpegErrorJumpExit; then setjmp(err.jump) before the first libjpeg call
// that may fail.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct jpegErrorJump_t {
    jpeg_error_mgr base;   // first: libjpeg's pointer is cast back to this record
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void jpegErrorJumpExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<jpegErrorJump_t *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

#endif // JPEGERRORJUMP_H
