// zelvor-html: converts one HTML page for the text-conversion job, within the limits it is started with.
#include "text/html_text.h"

int main(int argc, char** argv) {
    return htmlHelperMain(argc, argv);
}
