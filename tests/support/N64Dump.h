#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the n64dump program to its end and keeps what it said.
struct N64DumpResult {
    int status;  // exit code, -1 when it did not end normally
    QString out;
    QString err;
};

// In the folder `in` when given, in the environment env when given.
inline N64DumpResult n64dump(const QStringList& args, const QString& in = QString(),
                             const QProcessEnvironment& env = QProcessEnvironment())
{
    QProcess p;
    if (!in.isEmpty())
        p.setWorkingDirectory(in);
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(N64DUMP_PATH, args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}
