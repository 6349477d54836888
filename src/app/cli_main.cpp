// zelvor-cli: runs one window job headless, on the same code path as its button.
#include <QCoreApplication>

#include "app/cli_commands.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return cli::runCommandLine(app.arguments().mid(1));
}
