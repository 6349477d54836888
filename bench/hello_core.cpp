// The yardstick of zelvor-cli's start-up: a QCoreApplication that prints a line and ends.
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::puts("hello");
    return 0;
}
