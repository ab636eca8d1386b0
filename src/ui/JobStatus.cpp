/*
 * Shows one job at a time: started empties the bar and names the work, setProgress moves the bar
 * and feeds the rate, and ended settles the bar and leaves the verdict in the status line. Cancel
 * is merely passed on as a signal; the owner does the cancelling and answers with cancelling().
 */
#include "JobStatus.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

JobStatus::JobStatus(QWidget* parent, bool cancellable)
    : QWidget(parent)
    , bar_(new QProgressBar(this))
    , rate_(new QLabel(this))
    , cancel_(new QPushButton(tr("&Cancel"), this))
    , status_(new QLabel(this))
{
    rate_->setObjectName("rate");
    // Room for a long text from the start, so that the bar does not change width as the rate does.
    rate_->setMinimumWidth(rate_->fontMetrics().horizontalAdvance("000.0 MB/s, 00:00 left"));
    status_->setObjectName("status");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Enter pressed during a job must not cancel it.
    cancel_->setAutoDefault(false);
    cancel_->setEnabled(false);
    cancel_->setVisible(cancellable);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar_, 0, 0);
    layout->addWidget(rate_, 0, 1);
    layout->addWidget(cancel_, 0, 2);
    layout->addWidget(status_, 1, 0, 1, 3);
    layout->setColumnStretch(0, 1);
    connect(cancel_, &QPushButton::clicked, this, &JobStatus::cancelPressed);
    resetBar();
}

void JobStatus::resetBar()
{
    // A range of 0 to 0 would make QProgressBar show its busy animation, so an empty bar is 0 of
    // 1.
    bar_->setRange(0, 1);
    bar_->setValue(0);
    rate.reset();
    rate_->clear();
}

void JobStatus::started(const QString& what, bool cancellable)
{
    resetBar();
    // In a strip built without Cancel the button may be enabled here but stays hidden.
    cancel_->setEnabled(cancellable);
    say(what);
}

void JobStatus::setProgress(int done, int total)
{
    bar_->setRange(0, total);
    bar_->setValue(done);
    rate.update(done, total);
    // Progress that is not counted in bytes moves the bar and leaves the rate label alone.
    if (rate.inBytes())
        rate_->setText(rate.complete() ? rate.summary() : rate.rateText());
}

void JobStatus::cancelling()
{
    rate_->setText(tr("Cancelling..."));
    cancel_->setEnabled(false);
}

void JobStatus::ended(const JobOutcome& outcome, const QString& advice)
{
    cancel_->setEnabled(false);
    // A written output leaves the bar full; anything else empties it.
    if (outcome.result != JobResult::Done && outcome.result != JobResult::DoesNotCheckOut)
        resetBar();
    // The verdict as the log closes it, without the log's marker.
    const QString verdict = QString::fromUtf8(job_verdict(outcome)).mid(1);
    say(advice.isEmpty() ? verdict : verdict + " " + advice);
}

void JobStatus::say(const QString& text)
{
    status_->setText(text);
}

QString JobStatus::statusText() const
{
    return status_->text();
}
