#pragma once

// The result code every job ends with, in its error(int) signal.
enum JobResult : int {
    JOB_FAILED = 0,
    JOB_SUCCEEDED = 1,
    // An output was written, but it does not check out (a dump whose
    // checksums do not match, an empty slot): the user must look at it.
    JOB_DOES_NOT_CHECK_OUT = 2,
    // Another job or program is using the reader; nothing was done.
    JOB_READER_BUSY = 3,
};

// The closing line a front end shows for a job's result.
inline const char* job_verdict(int result)
{
    switch (result) {
    case JOB_SUCCEEDED: return ">Success!";
    case JOB_DOES_NOT_CHECK_OUT: return ">Warning: done, but the result does not check out (see the lines above).";
    case JOB_FAILED:
    case JOB_READER_BUSY: return ">Operation failure.";
    default: return "";
    }
}
