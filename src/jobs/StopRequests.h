#pragma once

// Stop requests from outside the program (Ctrl-C, a terminal hang-up, a
// polite kill), caught while an object of this class lives instead of ending
// the program at once, so that a job stops the way Cancel stops it: a save
// being written finishes first. One object at a time.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // How many came since this object was made.
    int count() const;
    // Becomes readable at each one, for an event loop; drain() empties it.
    // -1 where the system has no such descriptor: count() then tells.
    int wakeDescriptor() const;
    void drain();

    // Writes to a closed pipe (output piped into head, say) fail instead of
    // ending the program in the middle of writing a save.
    static void ignoreBrokenPipes();

    // A thread that reads the reader keeps stop requests out: one blocked
    // in a read that does not come back would hold them until it did. The
    // thread that watches for them takes them.
    static void keepFromThisThread() { takeHere(false); }
    static void takeOnThisThread() { takeHere(true); }

private:
    static void takeHere(bool take);
};
