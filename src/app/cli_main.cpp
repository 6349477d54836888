// zelvor-cli: runs one window job headless, on the same code path as its button.
#include <QCoreApplication>

#include "app/cli_commands.h"
#include "text/html_text.h"

int main(int argc, char** argv) {
    if (const int child = htmlChildMain(argc, argv); child >= 0) return child;
    QCoreApplication app(argc, argv);
    return cli::runCommandLine(app.arguments().mid(1));
}
