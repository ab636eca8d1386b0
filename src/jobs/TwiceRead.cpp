#include "TwiceRead.h"

#include "ReadVotes.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("TwiceRead", text);
}

} // namespace

void TwiceRead::compare(const uint8_t* first, const uint8_t* second, size_t from, size_t to)
{
    for (size_t at = from; at < to;) {
        const size_t block = at / blockSize_;
        const size_t end = std::min(to, (block + 1) * blockSize_);
        const bool noted = !unsteady_.empty() && unsteady_.back() == block;
        if (!noted && std::memcmp(second + at, first + at, end - at) != 0)
            unsteady_.push_back(block);
        at = end;
    }
}

size_t TwiceRead::agreedUpTo(size_t read) const
{
    return unsteady_.empty() ? read : std::min(read, unsteady_.front() * blockSize_);
}

size_t TwiceRead::lengthOf(size_t n, size_t length) const
{
    return std::min(length, startOf(n) + blockSize_) - startOf(n);
}

std::vector<uint8_t> TwiceRead::unsteadyPartsOf(const uint8_t* whole, size_t length) const
{
    std::vector<uint8_t> parts(unsteady_.size() * blockSize_);
    for (size_t n = 0; n < unsteady_.size(); ++n)
        std::copy(whole + startOf(n), whole + startOf(n) + lengthOf(n, length), parts.begin() + n * blockSize_);
    return parts;
}

void TwiceRead::settle(const uint8_t* first, uint8_t* second, size_t length, const std::vector<std::vector<uint8_t>>& votes)
{
    unsettled_.clear();
    for (size_t n = 0; n < unsteady_.size(); ++n) {
        const size_t start = startOf(n);
        std::vector<const uint8_t*> reads{first + start, second + start};
        for (const std::vector<uint8_t>& vote : votes)
            reads.push_back(vote.data() + n * blockSize_);
        if (!settle_by_majority(reads, second + start, lengthOf(n, length)))
            unsettled_.push_back(unsteady_[n]);
    }
}

QString TwiceRead::addresses() const
{
    constexpr size_t kShown = 8;
    QStringList shown;
    for (size_t n = 0; n < std::min(kShown, unsteady_.size()); ++n)
        shown << "0x" + QString::number(base_ + static_cast<uint32_t>(startOf(n)), 16).toUpper();
    if (unsteady_.size() > kShown)
        shown << tr("and %1 more").arg(unsteady_.size() - kShown);
    return shown.join(", ");
}

QString TwiceRead::differenceNotice() const
{
    return tr("The two reads differ in %1 block(s) of %2 KiB, at %3: reading them %4 more times to settle them by "
              "majority vote.")
        .arg(unsteady_.size())
        .arg(blockSize_ >> 10)
        .arg(addresses())
        .arg(kExtraReads);
}

QString TwiceRead::summary() const
{
    if (unsteady_.empty())
        return tr("Read twice: both reads agree.");
    const QString where = tr("Read twice: the reads differ in %1 block(s) of %2 KiB (a bad contact), at %3")
                              .arg(unsteady_.size())
                              .arg(blockSize_ >> 10)
                              .arg(addresses());
    if (unsettled_.empty())
        return where + tr("; a majority of %1 reads settled every byte.").arg(kVotes);
    return where + tr("; %1 block(s) could not be settled by a majority of %2 reads.").arg(unsettled_.size()).arg(kVotes);
}
