#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 31
#endif
#include <fuse.h>

// The FUSE init of both of the reader's modes: every request reaches the
// reader, one after the other. Nothing is cached by the kernel (pages,
// attributes, names), every file is read and written with direct I/O, and
// the parts of one large request are not sent at once.
inline void* initUncached(fuse_conn_info* conn, fuse_config* cfg)
{
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    conn->max_write = 1u << 20;
    conn->want &= ~FUSE_CAP_ASYNC_DIO;
    return fuse_get_context()->private_data;
}
