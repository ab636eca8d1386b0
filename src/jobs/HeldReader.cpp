/*
 * Owns a reader's claim and its link together, move-only.
 */
#include "HeldReader.h"

#include "ReaderLink.h"
#include "ReaderLock.h"

HeldReader::HeldReader() = default;

HeldReader::HeldReader(std::unique_ptr<ReaderLock> claim, std::unique_ptr<ReaderLink> link)
    : claim(std::move(claim)), link(std::move(link))
{
}

// Defaulted here, where both types are complete, as unique_ptr needs to delete them.
HeldReader::~HeldReader() = default;
HeldReader::HeldReader(HeldReader&&) noexcept = default;
HeldReader& HeldReader::operator=(HeldReader&&) noexcept = default;
