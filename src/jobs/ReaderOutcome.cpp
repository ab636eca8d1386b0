#include "ReaderOutcome.h"

JobOutcome opening_outcome(ReaderOpening opening)
{
    switch (opening) {
    case ReaderOpening::Ready: return JobOutcome::done();
    case ReaderOpening::NotFound: return JobOutcome::unchanged(Cause::NoReader);
    case ReaderOpening::Busy: return {JobResult::ReaderBusy, Cause::ReaderBusy, {}, {}, -1, 0, 0};
    case ReaderOpening::Unclaimable: return JobOutcome::unchanged(Cause::ReaderUnclaimable);
    case ReaderOpening::NotAnswering: return JobOutcome::unchanged(Cause::NotAReader);
    case ReaderOpening::NoPermission: return JobOutcome::unchanged(Cause::NoPermission);
    case ReaderOpening::Stalled: return JobOutcome::unchanged(Cause::VolumeStalled);
    }
    return JobOutcome::unchanged(Cause::NoReader);
}
