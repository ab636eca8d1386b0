#include "CommandLine.h"
#include "DumpTool.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char* argv[])
{
    // A closed pipe (output piped into head, say) must not kill the program
    // in the middle of writing a save; writes to it just fail.
    std::signal(SIGPIPE, SIG_IGN);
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
