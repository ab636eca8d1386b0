#pragma once


// Stop requests and broken pipes, taken as a job's cancel and a failed
// write instead of ending the process.

namespace platform {

// Stop requests (Ctrl-C, a terminal hang-up, a polite kill) caught instead
// of ending the process, so that a job can stop the way Cancel stops it (a
// save being written finishes first). catchStopRequests() starts counting
// them from 0; releaseStopRequests() gives them back their default effect.
// stopRequestFd() becomes readable at each one, for an event loop;
// drainStopRequestFd() empties it again.
void catchStopRequests();
void releaseStopRequests();
// Whether the calling thread takes stop requests. A thread blocked in a read
// of a volume that does not answer (a FUSE request, a USB device in
// uninterruptible sleep) would hold a signal sent to it until the read
// returns: threads that read the reader keep them out, so that the signal
// reaches a thread that can act on it at once.
void takeStopRequestsHere(bool take);
int stopRequests();
int stopRequestFd();
void drainStopRequestFd();

// A closed pipe (output piped into head, say) makes writes to it fail
// instead of ending the process in the middle of writing a save.
void ignoreBrokenPipes();

} // namespace platform
