// Saves config/zenk.json in a loop until it is killed; tst_zenkconfig kills it with
// SIGKILL at random moments and checks the file is always whole.

#include "core/ZenkConfig.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    zenk::ZenkConfig config;
    for (qint64 i = 0;; ++i) {
        config.dumpFontSize = i;
        // A large value makes each write take long enough to be interrupted.
        config.lastSite = QString(512 * 1024, QChar(u'a' + int(i % 26)));
        config.save();
        if (i == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
