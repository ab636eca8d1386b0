/*
 * Makes the reader directory that copies of a context share.
 */
#include "JobContext.h"

#include "ReaderDirectory.h"

JobContext::JobContext() : readers(std::make_shared<ReaderDirectory>())
{
}
