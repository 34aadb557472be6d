// Holds the integrity database open, as a running Tessora would, until its stdin closes; writes
// "held" beside the database once it is open. For the tests of a second process.
#include "integrity/TIntegrityDatabase.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    TIntegrityDatabase db;
    db.setFileName(QString::fromLocal8Bit(argv[1]));
    db.open();
    db.openTables();
    QFile mark(QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath() + "/held");
    mark.open(QIODevice::WriteOnly);
    mark.close();
    while (std::getchar() != EOF) {
    }
    return 0;
}
