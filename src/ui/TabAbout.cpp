/*
 * Builds the About page once, in the constructor, from translated texts and constants fixed at
 * build time. Each contact goes through contactLine, which gives a clickable label or null, and
 * one loop at the end sets the order shown and passes over the nulls. The widgets are created with
 * parents, so Qt's object tree deletes them with the page.
 */
#include "TabAbout.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Both parts are escaped, so a quote in target cannot end the href attribute. The two-argument arg
// fills both places in one pass, so a percent sequence inside target is not taken for a
// placeholder.
QString link(const QString& target, const QString& text)
{
    return QString("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped());
}

// A contact's line, or none where the build names no such contact.
QLabel* contactLine(const QString& caption, const QString& target, const QString& shown, QWidget* parent)
{
    // The test is on shown because target may carry a prefix: with no e-mail address, target is
    // still "mailto:" and not empty.
    if (shown.isEmpty())
        return nullptr;
    auto* label = new QLabel(caption + link(target, shown), parent);
    // Without this a click would only emit linkActivated, to which nothing here is connected.
    label->setOpenExternalLinks(true);
    return label;
}

} // namespace

TabAbout::TabAbout(QWidget* parent)
    : QWidget(parent)
{
    pageLayout = new QVBoxLayout(this);
    aboutBox = new QGroupBox(tr("Orvex N64 Driver"), this);
    aboutBoxLayout = new QVBoxLayout(aboutBox);

    // The Qt version is the one the program was built with.
    auto* credits = new QLabel(tr("* Squirrel 3.1 stable (c) 2003-2016\n  Alberto Demichelis\n\n") + tr("* Qt ")
                                   + QStringLiteral(QT_VERSION_STR) + tr(" (c) The Qt Company Ltd.\n  and other contributors"),
                               aboutBox);
    titleLabel = new QLabel(tr("Orvex N64 Driver, version %1").arg(QStringLiteral(N64_VERSION)), aboutBox);
    noticeLabel = new QLabel(tr("Copyright (c) 2026 the n64driver developers\n"
                                "Free software under the GNU General Public License, version 3 or later;\n"
                                "it comes with no warranty. See the files LICENSE and NOTICE."),
                             aboutBox);
    webLabel = contactLine(tr("Web site: "), N64_WEB_SITE, N64_WEB_SITE, aboutBox);
    forumLabel = contactLine(tr("Support forum: "), N64_SUPPORT_FORUM, N64_SUPPORT_FORUM, aboutBox);
    QLabel* emailLabel = contactLine(tr("Email: "), QStringLiteral("mailto:") + N64_SUPPORT_EMAIL, N64_SUPPORT_EMAIL, aboutBox);
    descriptionLabel = new QLabel(tr("With the cartridge reader, this program lets you:\n"
                                     "- back up the games of cartridges you own, to play them on a PC,\n"
                                     "- move game saves between a cartridge and a PC,\n"
                                     "- keep the reader's firmware up to date.\n"),
                                  aboutBox);
    // The program first, then what it does, its licence, credits and contacts.
    for (QLabel* label : {titleLabel, descriptionLabel, noticeLabel, credits, webLabel, forumLabel, emailLabel})
        if (label)
            aboutBoxLayout->addWidget(label);
    aboutBoxLayout->addStretch();
    pageLayout->addWidget(aboutBox);
}
