#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

struct ReaderInfo;

// "ROM size 64 Mbit, save type EEP, save size 512 B": the settings a
// transfer takes from the cartridge, as far as it was identified.
QString preset_summary(const ReaderInfo& info);

// What Info found, for scripts: the reader, the cartridge (null when nothing
// was read from one), the lines shown and the search's notes.
QJsonObject info_json(const ReaderInfo& info, const QStringList& lines);
