/*
 * Runs the command-line tool from start to exit status: arguments that do not parse print the
 * reason to stderr and give 2, otherwise the tool's own result is returned.
 */
#include "CommandLine.h"
#include "DumpTool.h"
#include "StopRequests.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    StopRequests::ignoreBrokenPipes();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("n64dump");
    QCoreApplication::setApplicationVersion(N64_VERSION);
    CommandLine line;
    if (!line.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "n64dump: %s\nTry 'n64dump --help'.\n", qPrintable(line.error()));
        return 2;
    }
    DumpTool tool(line);
    return tool.run();
}
