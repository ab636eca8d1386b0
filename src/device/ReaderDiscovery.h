#pragma once

#include "platform/MountTable.h"

#include <cstdint>
#include <string>
#include <vector>

// Which mounted volumes are readers. A volume is a candidate only when its
// identity block reads as a reader's; every look at a volume is bounded in
// time, so a stalled volume (a hung network or desktop mount, a dead device)
// is skipped instead of holding the program. Before a job uses a reader it
// checks, once per appearance of the volume, that the reader answers
// commands: a copy of a reader's files on a stick does not.

// How long one volume may take to show its identity block, or to answer.
constexpr int PROBE_TIMEOUT_MS = 3000;
// How long an answer check that runs past PROBE_TIMEOUT_MS is waited for:
// a reader that answers within it answers slowly, but is a reader.
constexpr int SLOW_ANSWER_LIMIT_MS = 30000;

// What the check that a reader answers commands found.
enum class Answer { Answers, AnswersSlowly, NoPermission, Silent };

struct ReaderCandidate {
    // Known only after the answer check (ReaderDirectory::answeringReaders):
    // AnswersSlowly, a reader, but one that took longer than
    // PROBE_TIMEOUT_MS to answer; NoPermission, its identity block reads as
    // a reader's, but this user may not write its command file;
    // NotAnswering, it does not answer commands.
    enum class State { Reader, NotAReader, Stalled, NotAnswering, AnswersSlowly, NoPermission };
    State state = State::NotAReader;
    platform::Volume volume;
    uint8_t identity[16] = {};  // the identity block's first 16 bytes
    // What the user should know of this volume when it was passed over (it
    // stalled, or did not answer); empty otherwise.
    std::string note;
};

// The first 16 bytes of an identity block read as a reader's: a text the
// program knows (N64_..., the application firmware, or BOOT_N64..., the boot
// loader) made of letters, digits, '_', '-' and '.', zero-filled after it.
bool looks_like_reader_identity(const uint8_t* identity);

// One volume's identity block and label, within PROBE_TIMEOUT_MS; a volume
// that stalls holds neither the caller nor the program's exit.
ReaderCandidate probe_volume(const std::string& mountPoint);

// The line that tells the user what an answer check found, when it is one
// they should know of (every answer but Answers).
std::string answer_note(const std::string& mountPoint, Answer answer);

// Whether the reader at this mount point answers commands: after an EEPROM read and a serial number read,
// the answers in its status file must differ. Answers within
// PROBE_TIMEOUT_MS, AnswersSlowly within SLOW_ANSWER_LIMIT_MS; NoPermission
// when this user may not write its command file (nothing is sent). A volume
// that does not answer is left as it was found: CMD.CMD gets back its old
// content, or is removed when the check made it. Call it only while holding
// the claim on the volume (ReaderLock::claim). commandHandle (taken over,
// -1 for none) is a link's shared handle on the command file: the check's
// commands then go through the file the link keeps open.
Answer check_answers(const std::string& mountPoint, int commandHandle = -1);
