#include "TabAbout.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QString link(const QString& target, const QString& text)
{
    return QString("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped());
}

} // namespace

TabAbout::TabAbout(QWidget* parent)
    : QWidget(parent)
{
    pageLayout = new QVBoxLayout(this);
    aboutBox = new QGroupBox(tr("Orvex Cartridge Driver/Dumper"), this);
    aboutBoxLayout = new QVBoxLayout(aboutBox);

    // The Qt version is the one the program was built with.
    auto* credits = new QLabel(tr("* Squirrel 3.1 stable (c) 2003-2016\n  Alberto Demichelis\n\n") + tr("* Qt ")
                                   + QStringLiteral(QT_VERSION_STR) + tr(" (c) The Qt Company Ltd.\n  and other contributors"),
                               aboutBox);
    titleLabel = new QLabel(tr("N64 Cartridge Dumper"), aboutBox);
    noticeLabel = new QLabel(QStringLiteral("Copyright (c) 2026\nthe n64driver developers"), aboutBox);
    webLabel = new QLabel(tr("Web site: ") + link(N64_WEB_SITE, N64_WEB_SITE), aboutBox);
    forumLabel = new QLabel(tr("Support BBS : ") + link(N64_SUPPORT_FORUM, N64_SUPPORT_FORUM), aboutBox);
    auto* emailLabel = new QLabel(tr("Email: ") + link(QStringLiteral("mailto:") + N64_SUPPORT_EMAIL, N64_SUPPORT_EMAIL), aboutBox);
    descriptionLabel = new QLabel(tr("This program and device, called set, enables to:\n"
                                     "- make game backups from owned cartridges and play them on PC,\n"
                                     "- transfer game saves between cartridge and PC,\n"
                                     "- test written by yourself games directly on console \n"
                                     "  (rewritable cartridge required).\n"),
                                  aboutBox);
    for (QLabel* label : {webLabel, forumLabel, emailLabel})
        label->setOpenExternalLinks(true);
    for (QLabel* label : {credits, titleLabel, noticeLabel, webLabel, forumLabel, emailLabel, descriptionLabel})
        aboutBoxLayout->addWidget(label);
    pageLayout->addWidget(aboutBox);
}
